# Fails when a Windows test that is not marked DISPLAY calls something that
# touches input, windows or the clipboard.
#   cmake -DMANIFEST=wine-tests.cmake -P WineDisplayCheck.cmake
include(${MANIFEST})

set(calls "SendInput|keybd_event|mouse_event|SetWindowsHookEx|CreateWindow|CreateDialog|DialogBox|MessageBox"
          "|ShowWindow|SetForegroundWindow|GetForegroundWindow|SetFocus|OpenClipboard|SetClipboardData"
          "|GetClipboardData|EmptyClipboard|AddClipboardFormatListener|GetAsyncKeyState|GetKeyState"
          "|GetKeyboardState|RegisterHotKey|make_system_key_input")
string(JOIN "" calls ${calls})

set(failures)
foreach(test IN LISTS qv_wine_tests)
  if(qv_display_${test})
    continue()
  endif()
  foreach(source IN LISTS qv_sources_${test})
    file(READ ${source} text)
    string(REGEX MATCH "(${calls})[A-Za-z]*\\(" hit "${text}")
    if(hit)
      list(APPEND failures "${test} is not marked DISPLAY, but ${source} calls ${hit}")
    endif()
  endforeach()
endforeach()

if(failures)
  list(JOIN failures "\n" message)
  message(FATAL_ERROR "${message}")
endif()
list(LENGTH qv_wine_tests count)
message(STATUS "${count} Windows tests checked")
