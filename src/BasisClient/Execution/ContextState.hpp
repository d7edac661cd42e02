// Execution::ContextState: what the thread of an execution context is
// doing, as one of a fixed set of named static objects compared by address.
// Execution::ContextStateScope sets a state for a blocking operation on the
// calling thread's own context and puts the state it found back at its end,
// so scopes nest.
#ifndef BASISCLIENT_EXECUTION_CONTEXTSTATE_HPP
#define BASISCLIENT_EXECUTION_CONTEXTSTATE_HPP

namespace Execution {

class Context;

class ContextState {
 public:
  static const ContextState Unknown;
  static const ContextState Initialized;
  static const ContextState Starting;
  static const ContextState Running;
  static const ContextState Suspended;
  static const ContextState Terminating;
  static const ContextState Terminated;
  static const ContextState NetworkRead;
  static const ContextState NetworkWrite;
  static const ContextState NetworkConnect;

  const char* getStateName() const { return m_Name; }
  // Identity: the same static object.
  bool operator==(const ContextState& o) const { return this == &o; }
  bool operator!=(const ContextState& o) const { return this != &o; }

  ContextState(const ContextState&) = delete;
  ContextState& operator=(const ContextState&) = delete;

 protected:
  // Constant: the names are there before any static initialiser runs.
  constexpr explicit ContextState(const char* name) : m_Name(name) {}

 private:
  const char* m_Name;
};

class ContextStateScope {
 public:
  // Remembers the context's state and sets state; the context must be the
  // calling thread's own (a fatal assertion otherwise).
  ContextStateScope(Context& context, const ContextState& state);
  // Disabled: remembers only, changes and checks nothing.
  ContextStateScope(Context& context, const ContextState& state, bool enabled);
  ~ContextStateScope();
  ContextStateScope(const ContextStateScope&) = delete;
  ContextStateScope& operator=(const ContextStateScope&) = delete;

 private:
  void enter(const ContextState& state);

  Context& m_Context;
  const ContextState& m_OldState;
  bool m_enabled;
};

}  // namespace Execution

#endif
