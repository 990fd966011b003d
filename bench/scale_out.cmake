# netgates behind HAProxy: requests per second with a host TP of 5 ms for 1, 2, 4 and 8
# instances, each beside the ideal (N times one netgate's own rate, measured in the same
# run), with p50 and p99 and the CPU each process used per request.
#   cmake --build <dir> --target bench_scale_out
add_custom_target(bench_scale_out
  COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/scale_out_bench.py --node $<TARGET_FILE:appcnode>
          --netgate $<TARGET_FILE:netgate>
          --script ${CMAKE_SOURCE_DIR}/deploy/netgate-scale-out
  DEPENDS appcnode netgate USES_TERMINAL VERBATIM)
