# Sourced by the scripts that start the program or its tests on a desktop.
# In a sanitizer build (CI's second pass), LeakSanitizer takes the
# suppressions for what the desktop libraries keep, and keeps its list of
# used suppressions off the program's standard error, which the scripts
# check holds nothing but the program's own lines. Outside such a build the
# variable is read by nobody.
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lsan-suppressions.txt:print_suppressions=0"
