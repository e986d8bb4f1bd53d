# The desktop program. Until the GTK backend lands this is a placeholder.
add_executable(varnok-vede ${CMAKE_SOURCE_DIR}/src/placeholder_main.cpp)
set_target_properties(varnok-vede PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_compile_options(varnok-vede PRIVATE ${VEDE_WARNINGS})
