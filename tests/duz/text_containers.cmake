# Tests of duz_text (paths relative to tests/).
target_sources(duz_text_tests PRIVATE
  duz/vector_test.cpp
  duz/hashtable_test.cpp
  duz/hash_map_test.cpp
  duz/tree_test.cpp
  duz/auto_ptr_test.cpp
)
