# Runs the layer check on the bad tree and expects it to fail with each of its faults named.
execute_process(
  COMMAND ${CMAKE_COMMAND} -DTABLE=${LAYERS}/table.cmake -DROOT=${LAYERS}/bad -P ${CHECK}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "the layer check accepted a tree that breaks its table:\n${out}")
endif()
foreach(expected
    "src/hotkey: a folder that is not declared"
    "src/window/commands.cpp: includes app/dispatcher.h, but window/ does not declare that it uses app/"
    "src/window/commands.cpp: includes shell/gtk/app.h, a private header of shell/"
    "src/window/commands.cpp: includes webdav/client.h of webdav/, which is not a declared folder")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the layer check did not name: ${expected}\nit said:\n${out}")
  endif()
endforeach()
# Its own folder's headers, the exported ones of a declared folder and system headers are no fault.
foreach(allowed "window/commands.h" "shell/shell.h" "gtk/gtk.h")
  string(FIND "${out}" "includes ${allowed}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the layer check refused an allowed include ${allowed}:\n${out}")
  endif()
endforeach()
