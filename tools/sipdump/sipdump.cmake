# The sipdump tool and its corpus check; included from tools/sipdump, or from the SIP tests
# while the tree has no tools/CMakeLists.txt.
set(_sipdump_dir ${CMAKE_CURRENT_LIST_DIR})
add_executable(sipdump ${_sipdump_dir}/main.cc)
target_link_libraries(sipdump PRIVATE sip_codec)

# Every corpus message decodes and re-encodes through the tool.
file(GLOB _sipdump_corpus ${_sipdump_dir}/../../ims/sip/tests/corpus/*.sip)
add_test(NAME sipdump.corpus COMMAND sipdump -e received ${_sipdump_corpus})
set_tests_properties(sipdump.corpus PROPERTIES LABELS sip)
