# The template library's own lower layers (paths relative to platform/):
# object files linked into duz, which calls them and which they call back
# (the range coder stands on duz's allocator and vector).

# The file layer under the file streams.
add_library(duz_platform_file OBJECT duz/impl/Filebuf_base.cpp)
# The fixed-size pools under the counted allocator's bookkeeping, and the
# placeholder statistics record.
add_library(duz_platform_alloc OBJECT duz/impl/FixedAllocator.cpp)
# The range coder behind the block compressor's encoder.
add_library(duz_platform_zip OBJECT duz/impl/RangeCoder.cpp)
foreach(target duz_platform_file duz_platform_alloc duz_platform_zip)
  target_include_directories(${target} PRIVATE ${VELDRA_SOURCE_ROOT}/platform ${VELDRA_SOURCE_ROOT}/src)
endforeach()
