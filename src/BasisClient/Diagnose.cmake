# System errors, error definitions, assertions (paths relative to src/).
target_sources(basis PRIVATE
  BasisClient/Diagnose/impl/SystemError.cpp
  BasisClient/Diagnose/impl/RuntimeErrors.cpp
  BasisClient/Diagnose/impl/AssertError.cpp
  BasisClient/Diagnose/impl/PendingException.cpp
)
