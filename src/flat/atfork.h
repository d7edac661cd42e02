// The one way the library registers fork handlers: at load only, from a
// constructor whose priority is below FORKHOLD_LOADED (flat/forkhold.h).
// A handler registered while a fork is under way runs on neither side of
// that fork (the C library lets go of its handler lock while each prepare
// handler runs), so a registration at first use would leave the child of
// such a fork with state no handler repaired. A registration after load is
// a fault of the library: it is refused with a message on standard error
// and the process aborts, which every test that reaches it shows.
#ifndef FLAT_ATFORK_H
#define FLAT_ATFORK_H

namespace flat {

void registerForkHandlers(void (*prepare)(), void (*parent)(), void (*child)());

}  // namespace flat

#endif
