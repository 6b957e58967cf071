# Which of the logic's layers (src/ folders below the window) this build compiles, lowest first,
# in TAMVERO_LOGIC_LAYERS; their unit tests (tests/unit/<layer>) come with them. A Linux build has
# them all. The Windows build has the layers whose code already has its Windows side; a layer
# joins the list once it and every layer it links build for Windows.
set(TAMVERO_ALL_LOGIC_LAYERS core url platform policy store net update shell)
if(WIN32)
  # Every layer links core, whose files and folders still go straight to POSIX.
  set(TAMVERO_LOGIC_LAYERS)
else()
  set(TAMVERO_LOGIC_LAYERS ${TAMVERO_ALL_LOGIC_LAYERS})
endif()

set(_left_out ${TAMVERO_ALL_LOGIC_LAYERS})
if(TAMVERO_LOGIC_LAYERS)
  list(REMOVE_ITEM _left_out ${TAMVERO_LOGIC_LAYERS})
endif()
if(TAMVERO_LOGIC_ONLY)
  string(REPLACE ";" " " _in "${TAMVERO_LOGIC_LAYERS}")
  string(REPLACE ";" " " _out "${_left_out}")
  if(NOT _in)
    set(_in "none")
  endif()
  message(STATUS "Logic-only build for ${CMAKE_SYSTEM_NAME}: layers ${_in}")
  if(_out)
    message(STATUS "Logic-only build for ${CMAKE_SYSTEM_NAME}: not yet built here: ${_out}")
  endif()
endif()
