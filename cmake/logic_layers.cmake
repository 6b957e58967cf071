# Which of the logic's layers (src/ folders below the window) this build compiles, lowest first
# (TAMVERO_LOGIC_LAYERS), and which of their unit-test programs (tests/unit/<layer>) it builds and
# runs (TAMVERO_UNIT_TESTS). Linux and Windows builds have them all; a Windows build leaves out
# single test files (tests/CMakeLists.txt) and single tests (scripts/test-windows), each for its
# reason. Configuring prints both lists.
set(TAMVERO_ALL_LOGIC_LAYERS core url roles policy store net update shell)
set(TAMVERO_ALL_UNIT_TESTS core url policy store net update shell)  # roles is headers only
set(TAMVERO_LOGIC_LAYERS ${TAMVERO_ALL_LOGIC_LAYERS})
set(TAMVERO_UNIT_TESTS ${TAMVERO_ALL_UNIT_TESTS})

if(TAMVERO_LOGIC_ONLY)
  function(tamvero_report_lists what all)
    set(left_out ${${all}})
    if(ARGN)
      list(REMOVE_ITEM left_out ${ARGN})
    endif()
    string(REPLACE ";" " " built "${ARGN}")
    string(REPLACE ";" " " left_out "${left_out}")
    if(NOT built)
      set(built "none")
    endif()
    if(NOT left_out)
      set(left_out "none")
    endif()
    message(STATUS "Logic-only build for ${CMAKE_SYSTEM_NAME}: ${what}: ${built}; not yet: ${left_out}")
  endfunction()
  tamvero_report_lists("libraries" TAMVERO_ALL_LOGIC_LAYERS ${TAMVERO_LOGIC_LAYERS})
  tamvero_report_lists("unit tests" TAMVERO_ALL_UNIT_TESTS ${TAMVERO_UNIT_TESTS})
endif()
