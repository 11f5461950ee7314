# Builds one layering probe afresh: its object is removed first, so a probe
# that compiled once (say, with the layering broken) cannot pass as built.
file(REMOVE ${OBJECT})
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --target ${TARGET})
