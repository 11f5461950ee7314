/*
 * Appends each message to one static list before acting on it, so the entry for WM_CLOSE is
 * complete before DestroyWindow sends further messages through the window procedure.
 */
#include "tests/app/recording_default_procedure.h"

namespace default_procedure {
namespace {

std::vector<Call>& Record() {
    static std::vector<Call> calls;
    return calls;
}

}  // namespace

const std::vector<Call>& Calls() {
    return Record();
}

void Forget() {
    Record().clear();
}

}  // namespace default_procedure

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    default_procedure::Record().push_back({window, message, wParam, lParam});
    if (message == WM_CLOSE) {
        DestroyWindow(window);
        return 0;
    }
    return default_procedure::kAnswer;
}
