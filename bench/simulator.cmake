# For the simulator's benchmarks (bench/sim, bench/sim-trace), included after
# project(): the simulator as the package builds it, from the simulator's own
# list (sim/frame.cmake) with the binding unit, as the static library `sim`,
# and Google Benchmark.
set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(root ${CMAKE_CURRENT_LIST_DIR}/..)
add_compile_options(-Wall -Wextra -Werror -funsigned-char)

find_package(Threads REQUIRED)
find_package(benchmark REQUIRED)

include(${root}/sim/frame.cmake)
kavron_sim_add_frame(sim)
target_sources(sim PRIVATE ${root}/lib/src/api.cpp)
target_compile_definitions(sim PRIVATE KAVRON_SIM_BINDING)
target_include_directories(sim PUBLIC ${root}/lib/inc ${root}/sim/src ${root}/sim/src/frame)
