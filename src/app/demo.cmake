# The window on virtual cards (velmora-demo) and the long unattended run (velmora-soak). They
# link the virtual cards; the product executable does not.
if(TARGET velmora_cardsim)
  add_library(velmora_demo STATIC demo_serial_facility.cpp demo_cards.cpp soak_run.cpp)
  target_link_libraries(velmora_demo PUBLIC velmora_gui velmora_cardsim)

  add_executable(velmora-demo demo_main.cpp)
  target_link_libraries(velmora-demo PRIVATE velmora_demo)
  set_target_properties(velmora-demo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  add_custom_command(TARGET velmora-demo POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${velmora_assets} $<TARGET_FILE_DIR:velmora-demo>)

  add_executable(velmora-soak soak_main.cpp)
  target_link_libraries(velmora-soak PRIVATE velmora_demo)
  set_target_properties(velmora-soak PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endif()
