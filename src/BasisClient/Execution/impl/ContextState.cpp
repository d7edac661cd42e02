// The named states of execution contexts and the scope that sets one.
#include "BasisClient/Execution/ContextState.hpp"

#include "BasisClient/Diagnose/AssertError.hpp"
#include "BasisClient/Execution/Context.hpp"

namespace Execution {

constexpr ContextState ContextState::Unknown("Unknown");
constexpr ContextState ContextState::Initialized("Initialized");
constexpr ContextState ContextState::Starting("Starting");
constexpr ContextState ContextState::Running("Running");
constexpr ContextState ContextState::Suspended("Suspended");
constexpr ContextState ContextState::Terminating("Terminating");
constexpr ContextState ContextState::Terminated("Terminated");
constexpr ContextState ContextState::NetworkRead("Network Read");
constexpr ContextState ContextState::NetworkWrite("Network Write");
constexpr ContextState ContextState::NetworkConnect("Network Connect");

// Saves the context's state before entering the new one, so the destructor can put it back; nested
// scopes therefore unwind in reverse order of entry.
ContextStateScope::ContextStateScope(Context& context, const ContextState& state)
    : m_Context(context), m_OldState(context.getState()), m_enabled(true) {
  enter(state);
}

// With enabled false the scope only records the old state: it neither sets a state now nor
// restores one on destruction.
ContextStateScope::ContextStateScope(Context& context, const ContextState& state, bool enabled)
    : m_Context(context), m_OldState(context.getState()), m_enabled(enabled) {
  if (enabled) enter(state);
}

void ContextStateScope::enter(const ContextState& state) {
  // A state may only be set by the thread the context runs on; the assertion is triggered before
  // setState is reached.
  if (!m_Context.isCurrentExecutionContext())
    Diagnose::AssertError::triggerAssert("context.isCurrentExecutionContext()", __FILE__, __LINE__);
  m_Context.setState(state);
}

ContextStateScope::~ContextStateScope() {
  // Restores the saved state rather than the entered one, so a change made inside the scope is
  // overwritten on exit.
  if (m_enabled) m_Context.setState(m_OldState);
}

}  // namespace Execution
