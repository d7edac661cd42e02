# Sources of duz_foundation (paths relative to src/).
target_sources(duz_foundation PRIVATE
  duz/impl/allocator.cpp
  duz/base/impl/import.cpp
  duz/impl/mem_ref.cpp
  duz/impl/error_code.cpp
  duz/impl/error_category.cpp
  duz/impl/exception.cpp
  duz/impl/exception_stream.cpp
  duz/impl/message.cpp
  duz/impl/message_argument.cpp
  duz/impl/stdexcept.cpp
  duz/impl/bad_alloc.cpp
  duz/impl/system_error.cpp
)
