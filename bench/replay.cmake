# The replay host TP: loading a replay file of 100,000 entries, and its conversations beside
# the echo TP's in the same run: `cmake --build <dir> --target bench_replay`.
if(TARGET appcnode)
  add_executable(replay_bench ${CMAKE_CURRENT_LIST_DIR}/replay_bench.cpp)
  target_link_libraries(replay_bench PRIVATE appcnode_core appc_client_testnode)
  target_compile_definitions(replay_bench PRIVATE "APPCNODE_PATH=\"$<TARGET_FILE:appcnode>\"")
  add_dependencies(replay_bench appcnode)
  add_custom_target(bench_replay COMMAND replay_bench DEPENDS replay_bench appcnode VERBATIM)
endif()
