// Execution/ForkLocks.hpp: every lock the library takes, and every lock of
// another library that its calls take, with what a fork does to it. This is
// the one place that states the fork rule; the comments at the locks point
// here.
//
// The rule. fork() copies only the thread that calls it; a lock that any
// other thread held is held for good in the child. So a fork at any moment
// must leave a child that never waits on a lock another thread of the
// parent held. Each lock below meets it in one of these ways:
//
//   GATE   held off by the fork gate (ForkGate.hpp): taken only inside the
//          gate, so a fork waits in its prepare handler until no thread
//          holds it. Never held across a wait for anything outside the
//          process (a file that may block, a network peer, a terminal): a
//          fork would wait as long.
//   CHILD  made free in the child: a child handler (Execution::ChildHandler,
//          registered at load), or the child's first call, gives the lock a
//          fresh state when a thread other than the forking one held it. For a lock whose guarded state is whole
//          at every moment, or rebuilt with it; and for the runtime's locks
//          that the rest of the client library holds across anything (a
//          request to the server), for which no fork may wait: the child
//          gets such a lock free and the data as the fork found it.
//   PREP   taken by a fork handler of its own before the fork and given back
//          on both sides, held only briefly by whoever holds it.
//   ONCE   duz::once_value / once_object (pthread_once): glibc counts forks
//          in the once control, and a child whose parent was inside the
//          initialisation runs it again. An initialisation that may fail and
//          be tried again, or that publishes what a child handler replaces,
//          runs under Execution::InitMutex (run-once) instead: CHILD.
//   safe, never held, never used in the child: with the reason at the row.
//
// The fork-step seam (ForkSteps.hpp) is reached with the lock's name right
// after each GATE lock of Synchronization::Mutex or ReadWriteLock and each
// InitMutex is taken, and at the steps named below.
//
// Lock order against the gate: a GATE lock is taken after the gate is
// entered and given back before it is left. No thread waits to enter the
// gate while it holds a lock that a thread inside the gate may wait for,
// except an InitMutex, whose holder passes a waiting fork (InitMutex.hpp).
// pthread_atfork is never called from inside the gate: a fork holds the C
// library's handler lock while its prepare handler waits.
//
// ---- locks of ours -------------------------------------------------------
//
//   Every Synchronization::Mutex and ReadWriteLock (platform/Synchronization)
//                                                            GATE
//       "Crypto/SSL/CreateContext" (DefaultConfiguration's TLS contexts,
//           held while a context is made, across guarded calls)
//       "Crypto/SSL/Configuration/DefaultConfiguration" (the handle slot)
//       "Crypto/SSL/CreateClientContext" (ClientConfiguration's contexts)
//       "Crypto/X509/OpenSSL/VerifyCertificate",
//       "Crypto/X509/LockwellCore/VerifyCertificate" (a validation)
//       "Crypto::Provider::LockwellCoreProvider" (the file-based store)
//       "Authentication/PasswordGenerator"
//       "Authentication/X509Internal/Registry"
//       "Authentication/Catalog/MemoryCatalogInfo" (the server catalog's
//           users, mappings and cookie records)
//       "Authentication/SAML/TableSAMLAuthenticator",
//       "Authentication/QORLogon/TableQORLogonManager" (the tables of the
//           server's assertion and ticket checks)
//       "Crypto/CertAdm/MemoryPSEStoreManager" (the store handles; a
//           replaced store is released after the lock is given back)
//   Calls into the crypto libraries (Crypto/Provider/CallGuard.hpp), and
//   the locks those libraries take inside them (OpenSSL's lock callbacks,
//   Crypto/Provider/OpenSSL m_CryptoLocks)                  GATE
//   Execution::InitMutex: "Execution/runOnce", "Crypto/DefaultConfiguration",
//   "Crypto/OpenSSL/load", "Crypto/LockwellCore/load"       CHILD
//       (the child handler frees those another thread held; the
//       initialisation runs again in the child, InitMutex.hpp, RunOnce.hpp)
//   The fork gate's own mutex and counts (impl/ForkGate.cpp) PREP+CHILD
//   InitMutex's registration lock (impl/InitMutex.cpp)      CHILD
//   GSS: the manager's creation lock (GSS/Manager.cpp)      CHILD
//   GSS: the call count (GSS/CallCount.cpp): no lock; a child whose parent
//       was inside a call refuses the library with a text   CHILD
//       (each with its Execution::ChildHandler)
//   Lock waits: the helper lock "s_helpers" (IO/FileAccess/impl/LockWait.cpp),
//       which guards the idle helpers and the abandoned waits; a wait's own
//       mutex is taken under it and only by that wait's writer and helper,
//       which a child forgets                                 PREP
//   File locks (flock) of a store: they belong to the open file
//       description, which a child shares; the child's own store opens the
//       file anew and waits only until the parent's holder lets go, as
//       another process would; step "FileAccess/flock"      safe
//   Client runtime: the secure-store lock (ClientRuntimeLocks.cpp), held
//       across file work that may wait for another process; made free by
//       the child's completion of its fork, which lockSecureStore runs
//       first; step "VELDRA/ClientRuntime/SecureStore"       CHILD
//   Client runtime: the trace writer's lock and the control file's spin
//       lock, made free by the child's completion of its fork (every other
//       caller waits for it there, ClientRuntime.cpp)        CHILD
//   Client runtime: the first initialisation registers its exit handler
//       and child handler under "Execution/runOnce", with flags set only
//       once each registration succeeded; step "VELDRA/ClientRuntime/exit
//       handler" lies between the two                         CHILD
//   pthread_once controls: ForkGate, LockWait, krn/vuzo tables, krn/dptrc
//       lock, duz classic locale                              ONCE
//   Client runtime: every mutex and spin lock the runtime makes
//       (createMutex: RuntimeMutex, the environment-list mutex among them;
//       createSpinlock: ClientRuntimeSpinlock), held by the client library
//       across anything, also a request to the server, so no fork may wait
//       for them: on one list (ClientRuntimeLocks.cpp); the list's
//       Execution::ChildHandler, which runs before the runtime's, frees each
//       one that a thread other than the forking one held, and the forking
//       thread's holds stay its own                           CHILD
//   Client runtime: that list and its lock "s_madeLock", held only to link
//       or unlink an entry; each link or unlink changes the chain of next
//       pointers by one store, so the chain is whole at every moment; the
//       child handler makes the lock anew and resets the back pointers from
//       the chain                                            CHILD
//   Diagnose: trace handler slot (Diagnose/impl/TraceStream.cpp): the
//       mutex of setOutputHandler and resetOutputHandler, which wait under
//       it until every handle on the old handler is dropped, and the
//       handle count, which trace writers hold across the handler's output
//       (where they may wait at the gate: no GATE). Built at load; its
//       child handler is an Execution::ChildHandler. When
//       another thread held the mutex or a handle, the child gets a fresh
//       mutex and slot over the handler the slot held (one reference kept
//       for good); the old state is left to the forking thread's handles
//                                                            CHILD
//   Diagnose: topic registry (Diagnose/impl/DiagTopic.cpp): the writer
//       mutex, the remover's event and the reader count (iterators are
//       held across anything; a removal waits for them under the mutex).
//       The list is whole at every moment. Built at load by the runtime's
//       topic; its Execution::ChildHandler: when a reader was counted or the
//       mutex was held, the child
//       gets a fresh registry over the same list; the old one is left to
//       the forking thread's iterators                        CHILD
//   Diagnose: a topic's own mutex (DiagTopic m_pLock): built and destroyed
//       with the topic, no longer taken; a level changes in one atomic
//       exchange                                        never held
//   Crash report (impl/Crash.cpp): held while a report is written to
//       standard error, which may block (a pipe). It only keeps reports
//       from mixing, and the forking thread never holds it (a report ends
//       the process). Built at load; made free by its
//       Execution::ChildHandler                              CHILD
//   BasisClient: timer "BasisClient/Timer" (impl/Timer.cpp) and context
//       free list "Execution/ContextFreelist" (Execution/impl/Context.cpp),
//       held through Execution::GatedScope: pointer stores, a link or an
//       unlink, the thread key made once                     GATE
//   BasisClient: thread (Thread.hpp m_lock): brief, taken by the thread at
//       its end and by its owner in join and forget; a child never joins
//       or forgets a thread of its parent, which does not exist in it
//                                                      never used in the child
//   BasisClient: process output (System/impl/ProcessExecution.cpp
//       m_SharedStream): an object of one running call, used only by that
//       call's pump threads; a fork made by another thread never reaches it
//                                                      never used in the child
//   ODBC environment: live list "s_liveLock" (step "ODBC/LiveList"), an
//       environment's connection list m_lock ("ODBC/Environment"), and the
//       trace object's "static_lock", taken through the runtime
//       ("ODBC/static_lock"): a link, an unlink, a lookup, a vector change,
//       an allocation; held through Execution::GatedScope     GATE
//   krn: thread library, init_mutex and cs_thrlib, cs_thrtab, cs_thrinc
//       (thrxx.cpp; the last three only while the layer is initialised,
//       under init_mutex), cs_init_mutex (thrcsuxi.cpp)       PREP
//   nls "nls_mutex" (flat/nlsui1_env.cpp), rng "rng_lock" (sec/rng)  PREP
//       (flat/forkhold.h: registered by constructors before the gate's
//       handler, a lower floor first: krn/thr, then the trace, whose lock
//       rng_lock's holders take, then the rest of krn; duz last)
//   krn: critical sections (ThrCS*): the library takes none (only their
//       making and deletion take cs_init_mutex, above); a host's sections
//       are its own locks, which a fork leaves as it leaves any mutex of
//       the host                                          never held
//   krn: the trace lock "dptrace" (dptrc DpLock, dptrcadm.cpp dp_mutex),
//       held across a change of the trace's tables and a trace line's
//       write, also one to standard error: a fork waits for that write.
//       The child gives back the prepare handler's hold through
//       ThrRecMtxForkChild (a recursive mutex names its holder by the
//       parent's thread id); the forking thread keeps its own holds   PREP
//   duz locale catalog spin words (locale_catalog.cpp, one a category),
//       held across a lookup or change of the category's map and the C
//       library's making or destroying of a handle (local locale files):
//       a prepare handler takes them all exclusively in the order of the
//       records, both sides give them back. Not CHILD: the map is a hash
//       table changed in place under the word               PREP
//   Stand-ins: trace writer (platform/Interfaces/VELDRA/TraceWriter),
//       held across writes to a regular file and by writers that may be
//       inside the gate: every call that takes it first completes a pending
//       fork, which frees it (see the client runtime's trace writer row)
//                                                            CHILD
//   Stand-ins: the connection's physical connection set (Connection.cpp),
//       held for a pointer copy, with the replaced map let go after it;
//       step "VELDRA/PhysicalConnectionSet", Execution::GatedScope  GATE
//   Maker library stand-in: its settings lock (LockwellCore/Library.cpp,
//       the PSE directory), taken only inside the library's calls, all
//       made under the call guard; held for a string copy, no wait, no
//       callback                                             GATE
//
// ---- static locals with an initialisation guard ---------------------------
//
// A function-local static with a dynamic initialiser is made under a guard
// (__cxa_guard_acquire) that a thread cut off by a fork leaves taken: the
// child waits in its first use for good. None is added: the CTest test
// static_guards (scripts/check_static_guards.py) fails on any object of
// src/ or platform/ that calls __cxa_guard_acquire outside its allow-list.
// An object made on first use lives in static storage and is made with
// duz::once_value / once_object (duz/ext/once_value), or under an InitMutex
// or a run-once where its making may fail and be tried again or publishes
// what a child handler replaces (ClientRuntime's exit handler, the X.509
// chain registry, the trace handler slot and topic registry).
//   duz::once_value / once_object: pthread_once into constant-initialised
//       static storage, never destroyed: duz impl/ios_base (the word
//       store's sub-allocator), impl/error_category, impl/stdstream (the
//       built-in streams, the provider's stream getters), base/impl/import
//       (root allocator, crash handlers, directory parts); BasisClient
//       IO/FileAccess/impl/Directory (the end position); GSS
//       ProviderGSSAPI (the refusing table); Authentication
//       PasswordGenerator (the generator); stand-ins duz/impl/
//       Filebuf_base (page size), Authentication DefaultConfiguration and
//       the built-in catalog, VELDRA Statement (the fallbacks)    ONCE
//   duz impl/checksum/crc32: the crc32 instruction probe keeps its answer
//       in a relaxed atomic; threads that ask at once store the same
//       answer, nothing waits                                   safe
//   Stand-in trust storage (platform Crypto/X509): an empty object with a
//       constexpr constructor, constant-initialised              safe
//   duz base/impl/locale/classic_locale: the classic body and both
//       handles, static storage made under pthread_once (before main, by
//       a static initialiser)                                 ONCE
//   duz base/impl/locale/locale_catalog: the category records are
//       zero-filled static storage, no guard                  safe
//   duz impl/string_concat keeps a guard around an object that a static
//       initialiser makes before main: a fork after main never finds it
//       half made (the check's allow-list)                    safe
//   Error definitions (DUZ_DEFINE_ERROR: duz error_code, Diagnose/impl/
//       RuntimeErrors, Crypto/Common/Exception, SecureStore/impl/
//       ErrorRegistry, VELDRA/impl/ErrorDefinitions, support/
//       char_error_registry, the network stand-in): built by
//       duz::once_object, no guard                            ONCE
//
// ---- locks of the C library and other libraries ---------------------------
//
//   User database enumeration (setpwent, getpwent_r, endpwent): never
//       taken; the home directory comes from a lookup by user id
//       (getpwuid_r, krn/thr ThrTsdGetpwuid), which gives the first entry
//       of the id as a walk would, in Crypto/Configuration and
//       SecureStore/impl/UserProfilePath                      never held
//   NSS lookups (getpwuid_r): the database's lock is made ready in the
//       child by the C library's own fork handling; nss_wrapper, which
//       tests preload, holds its locks off with fork handlers      safe
//   malloc arenas, stdio's list: the C library's fork takes and frees them
//                                                                  safe
//   pthread_atfork's handler lock: held by the forking thread itself
//                                                                  safe
//   dlopen's lock, for the crypto libraries: their first load is a call
//       inside their call guard (OpenSSL.cpp, LockwellCoreLib.cpp)  GATE
//   dlopen's lock, for the GSS library and the nls libraries: the C
//       library's fork makes the loader's lock anew in the child, which
//       loads libraries while the parent's thread was inside dlopen
//       (tests/Authentication/GSS/CallCount_test.cpp)               safe
//   The GSS library has no fork handlers: a child whose parent was inside
//       a call refuses it at once (GSS/CallCount.hpp)           CHILD
#ifndef BASISCLIENT_EXECUTION_FORKLOCKS_HPP
#define BASISCLIENT_EXECUTION_FORKLOCKS_HPP
#endif
