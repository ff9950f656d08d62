# Controller forwarding to the library, through the run-time binding.
add_library(tavix_pad STATIC ${CMAKE_CURRENT_LIST_DIR}/pad_forwarding.cpp)
target_include_directories(tavix_pad PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tavix_pad PUBLIC tavix_net tavix_sinks tavix_binding)
tavix_gbk_texts(tavix_pad)
