# Writes ship.png and beep.wav again with examples/hello's script into WORK and compares them with
# the ones HELLO holds: the files a reader runs the program with are the script's, on any machine.
find_program(PYTHON3 python3 REQUIRED)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${PYTHON3}" "${HELLO}/make_ship_and_beep.py" "${WORK}"
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "make_ship_and_beep.py failed: ${result}")
endif()
foreach(name ship.png beep.wav)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${WORK}/${name}" "${HELLO}/${name}"
                  RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${HELLO}/${name} is not what make_ship_and_beep.py writes")
  endif()
endforeach()
