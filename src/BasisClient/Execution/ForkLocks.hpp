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
// pthread_atfork is called only at load (a check of scripts/test.sh keeps
// it so): a handler registered while a fork is under way runs on neither
// side of that fork, since the C library lets go of its handler lock while
// a prepare handler runs.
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
//       which a child forgets. ForkHold over the POSIX mutex (forkhold::
//       PosixMutex, flat/forkhold.h), registered at load: a fork passes
//       over the forking thread's own hold, as glibc records it; new holders
//       are not held back (the file's own code takes it)      PREP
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
//       under "Execution/runOnce", inside the gate, with a flag set only
//       once the registration succeeded; step "VELDRA/ClientRuntime/exit
//       handler" follows it                                   CHILD
//   pthread_once controls: ForkGate, krn/vuzo tables, krn/dptrc lock,
//       duz classic locale                                    ONCE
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
//   krn: thread library, init_mutex, cs_thrlib, cs_thrtab and cs_thrinc
//       in that order (thrxx.cpp), cs_init_mutex (thrcsuxi.cpp)   PREP
//   nls "nls_mutex" (flat/nlsui1_env.cpp): its holders read and change the
//       environment and allocate; what they report (the Unicode trace, to
//       standard error or a host's callback) is written once they let go
//                                                            PREP
//   rng "rng_lock" (sec/rng): a step, a seeding, the timer's choice; the
//       state is renewed in the child before its first step       PREP
//       (each a forkhold::Mutex under ForkHold, flat/forkhold.h: a fork
//       passes over the forking thread's own hold, which stays its own in
//       the child, and holds back new holders while it waits. Registered
//       by constructors before the gate's handler, a lower floor first:
//       krn/thr, then the trace, whose lock rng_lock's holders take, then
//       the rest of krn; duz, then the lock waits, last)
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
//   duz locale catalog words (locale_catalog.cpp, a forkhold::SharedLock
//       a category), held across a lookup or change of the category's map
//       and the C library's making or destroying of a handle (local locale
//       files): ForkHold takes them all exclusively in the order of the
//       categories, holding back new readers and writers while it waits,
//       passes over one the forking thread holds (exclusively, or shared
//       as its own table counts), and both sides give them back. Not
//       CHILD: the map is a hash table changed in place under the word
//                                                            PREP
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
//   duz base/impl/locale/locale_catalog: the category records and their
//       locks are constant-initialised static storage, no guard    safe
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
// The C library's own locks below are plain locks of libc that its fork()
// neither takes nor makes anew in the child, unless the row says so. Every
// call of the library that takes one goes through flat/clibcall.h, which
// says how each is kept from a child.
//
//   Time zone (glibc's tzset_lock): localtime_r, gmtime_r, ctime_r,
//       mktime, timegm, tzset and strftime (for %Z and %s) hold it, also
//       while they read TZ and the zone file. The library converts only
//       through flat/clibcall.h, under its lock "flat/clib", whose prepare
//       handler is registered first of all (FORKHOLD_CLIB), so it runs
//       last: the holders of every other lock, the gate's among them, may
//       take it, and its holder takes no other and waits for nothing but
//       the zone file's read, with cancellation disabled. Callers: Timer,
//       DateTime, SimpleFile, the ODBC trace's time stamps, the secure
//       store's lock record, strftimeU16, continuous local time, krn/thr's
//       time forms (and the glibc names they replace, thrglibc.cpp), the
//       developer trace's day stamp, duz time_put (%s), the OpenSSL
//       certificate's times                                  PREP
//   Environment (glibc's envlock): setenv, putenv, unsetenv hold it;
//       getenv takes no lock. The library changes the environment in
//       putenvU16, under nls_mutex (PREP), and in
//       System::Environment::putenv, under "flat/clib"          PREP
//   Name service (getpwuid_r): the database's lock is copied and made anew
//       in the child by the C library's fork; the module list's and the
//       actions' locks are not. They are held while a lookup reads
//       nsswitch.conf (the first, and the first after the file changed) and
//       binds a module for its first use. No fork waits for a lookup: it
//       may wait for a name-service daemon or a directory server, and a
//       module it loads may register fork handlers (pthread_atfork), which
//       a fork waiting for the lookup would block. The library looks users
//       up through clib_getpwuid_r only (krn/thr ThrTsdGetpwuid, whose
//       callers include Crypto/Configuration's home directory; the logon's
//       user name, SecureStore/impl/UserProfilePath, the secure store's
//       stamp), whose file makes the process's first lookup, of the
//       effective and the real user, at load, before the program's threads
//       start (flat/clibuser.cpp): the library's own lookups, of those
//       users, then take neither lock until nsswitch.conf changes while
//       the process runs (the next lookup reads it again under them). A
//       library loaded (dlopen) into a process whose threads run already
//       makes its first lookup as they run. The hosts database (getaddrinfo: the GSS provider's host name,
//       the socket stand-in, the GSS library) binds the built-in dns
//       module at its first DNS query under the module list's lock, for a
//       few stores                                           at load
//   User database enumeration (setpwent, getpwent_r, endpwent; glibc's
//       enumeration lock): never taken by the library; the home directory
//       comes from a lookup by user id (above). krn/thr's per-thread
//       getpwent, getspent, getservent and gethostent are the host's own
//       calls                                               never held
//   Exit handlers (glibc's __exit_funcs_lock): atexit holds it, and may
//       allocate under it. The library registers: the crash report's
//       handler at load; krn/thr's ThrProcExit under init_mutex (PREP);
//       the client runtime's at its first initialisation and the crypto
//       guard's close (CallGuard::closeAtExit) at each crypto library's
//       first load, each inside the fork gate; the crypto libraries' own
//       inside their calls, under the call guard                GATE
//   malloc arenas, stdio's list: the C library's fork takes and frees them
//                                                                  safe
//   pthread_atfork's handler lock: a fork takes it before its handlers
//       run, so it waits for a thread inside pthread_atfork, and holds it
//       while they run (see the lock order above); the library registers
//       only at load, through flat::registerForkHandlers, which refuses a
//       registration after load                                    safe
//   dlopen's lock, for the crypto libraries: their first load is a call
//       inside their call guard (OpenSSL.cpp, LockwellCoreLib.cpp)  GATE
//   dlopen's lock, for the GSS library and the nls libraries: the C
//       library's fork makes the loader's lock anew in the child, which
//       loads libraries while the parent's thread was inside dlopen
//       (tests/Authentication/GSS/CallCount_test.cpp)               safe
//   The crypto libraries' own time conversions (OpenSSL's gmtime_r, the
//       maker library stand-in's validity check) run inside their calls,
//       under the call guard                                        GATE
//   The GSS library has no fork handlers: a child whose parent was inside
//       a call refuses it at once (GSS/CallCount.hpp)           CHILD
//       Its own time conversions and lookups (libkrb5 calls localtime_r,
//       gmtime_r, mktime, strftime, getpwuid_r, getpwnam_r) run inside
//       calls no fork waits for: a child forked while one of them held the
//       time-zone lock finds it held                          not covered
//
// ---- further locks of ours and of the C library ----------------------------
//
//   BasisClient's own lock classes (Synchronization/impl: SystemMutex,
//       SystemCondVariable, SystemEvent, SystemSemaphore): the locks of the
//       rows that use them (the runtime's mutexes and semaphores, the topic
//       registry's event, a thread's and a context's suspension); the
//       condition variable has no user                 the rows of their users
//   Semaphores (SystemSemaphore, SystemTimedSemaphore): a thread's or a
//       system context's suspension, and the runtime's semaphores
//       (createSemaphore): a wait for another thread's signal, not a lock
//       that a holder gives back; a system context's semaphore is made anew
//       with it                                                      safe
//   fcntl: descriptor flags only (F_GETFL, F_SETFL, F_SETFD, F_DUPFD_CLOEXEC)
//       in LockWait, System::UX (the wrapper), Filebuf_base, the socket
//       stand-in and rezozeve_fileio. SimpleFile's F_SETLK is a record lock
//       of the process: a child holds none of its parent's and waits for
//       them as another process would                                safe
//   System V semaphores: System::UX::semop, a wrapper no caller uses
//                                                                never held
//   The C library's locale lock (glibc's __libc_setlocale_lock, which its
//       fork does not make anew): newlocale and freelocale take it in
//       duz's binding, only under the locale catalog's words (PREP), so a
//       fork waits for them; setlocale takes it in duz::locale::global
//       (impl/locale.cpp followOnPlatform), which changes the process's
//       locale for a host or a program at its start, as setlocale does,
//       and is never called by the library itself             host's own
//   system()'s own lock (flat/nlsui1_sys.cpp systemU16), held while the
//       shell runs: the kernel's wrapper of system() for a host; the
//       library never calls it                                host's own
//   A stream's lock held across calls (flockfile, i18n/qoru16/u16_put.cpp),
//       held across one formatted write: the C library's fork makes every
//       stream's lock anew in the child                              safe
//   Name-service lookups beyond the user's (getaddrinfo and getnameinfo of
//       the socket stand-in and GSS): the module-list lock of the name
//       service row, taken at the first DNS query (see that row); krn/thr's
//       wrappers of the group, host, service and user databases are a
//       host's own calls                                     at load
//   Name-service walks (krn/thr ThrTsdGetpwent, ThrTsdGethostent,
//       ThrTsdGetservent, ThrTsdGetspent): each database's walk lock, held
//       inside the call: a host's own calls (the user database row)
//                                                          never held
//
// ---- files: the rows by source file (scripts/check_lock_table.py) ---------
//
// Every file of src/ and platform/ whose object calls a lock function, by
// the row of its lock ("[row]", the start of the row's text above) and the
// family of the function (the check's FAMILIES: mutex, rwlock, spin, sem,
// flock, fcntl, once, atexit, time, nss, nssent, env, locale, stdio,
// system, ...). A header stands here when an inline function of it that
// takes a lock is made only in a test's or program's own unit. The check
// fails on a file and family found in an object of any preset and not named
// here, so a new lock needs its row and its line.
//
//   [Every Synchronization::Mutex and ReadWriteLock]
//       mutex: platform/Synchronization/Mutex.hpp
//       mutex: platform/Synchronization/ReadWriteLock.cpp
//              platform/Authentication/Catalog/MemoryCatalogInfo.cpp
//              platform/Authentication/QORLogon/AbstractQORLogonManager.cpp
//              platform/Authentication/SAML/AbstractSAMLAuthenticator.cpp
//              platform/Crypto/CertAdm/AbstractPSEStoreManager.cpp
//              src/Authentication/Manager/MethodX509Internal.cpp
//              src/Authentication/impl/PasswordGenerator.cpp
//              src/Crypto/Configuration/ClientConfiguration.cpp
//              src/Crypto/Configuration/DefaultConfiguration.cpp
//              src/Crypto/X509/LockwellCore/CertificateValidator.cpp
//              src/Crypto/X509/OpenSSL/CertificateStore.cpp
//   [Calls into the crypto libraries]
//       mutex: src/Crypto/Provider/OpenSSL/OpenSSL.cpp
//   [Execution::InitMutex]
//       mutex: src/BasisClient/Execution/impl/InitMutex.cpp
//   [The fork gate's own mutex and counts]
//       mutex: src/BasisClient/Execution/impl/ForkGate.cpp
//   [GSS: the manager's creation lock]
//       mutex: src/Authentication/GSS/Manager.cpp
//   [Lock waits: the helper lock "s_helpers"]
//       mutex: src/flat/forkhold.h
//       mutex: src/BasisClient/IO/FileAccess/impl/LockWait.cpp
//   [File locks (flock) of a store]
//       flock: src/BasisClient/IO/FileAccess/impl/FileReplacement.cpp
//              src/BasisClient/IO/FileAccess/impl/LockWait.cpp
//              src/Interfaces/SecureStore/impl/rezozeve_lock.cpp
//   [Client runtime: the trace writer's lock]
//       mutex: src/Interfaces/VELDRA/impl/ClientRuntimeTrace.cpp
//   [Client runtime: the first initialisation registers its exit handler]
//       atexit: src/Interfaces/VELDRA/impl/ClientRuntime.cpp
//   [pthread_atfork's handler lock]
//       atfork: src/flat/atfork.cpp
//   [pthread_once controls]
//       once: src/BasisClient/Execution/impl/ForkGate.cpp
//             src/krn/vuzo/rsecdes.cpp
//             src/krn/dptrc/dptrcadm.cpp
//             src/Authentication/impl/PasswordGenerator.cpp
//   [Client runtime: every mutex and spin lock the runtime makes]
//       mutex: src/Interfaces/VELDRA/impl/ClientRuntimeLocks.cpp
//   [Diagnose: trace handler slot]
//       mutex: src/BasisClient/Diagnose/impl/TraceStream.cpp
//   [Diagnose: topic registry]
//       mutex: src/BasisClient/Diagnose/impl/DiagTopic.cpp
//   [Crash report (impl/Crash.cpp)]
//       mutex: src/BasisClient/impl/Crash.cpp
//   [BasisClient: timer "BasisClient/Timer"]
//       mutex: src/BasisClient/Execution/GatedScope.hpp
//       mutex: src/BasisClient/impl/Timer.cpp
//              src/BasisClient/Execution/impl/Context.cpp
//   [BasisClient: thread (Thread.hpp m_lock)]
//       mutex: src/BasisClient/Execution/impl/Thread.cpp
//   [BasisClient: process output]
//       mutex: src/BasisClient/System/impl/ProcessExecution.cpp
//   [ODBC environment: live list]
//       mutex: src/Interfaces/ODBC/impl/ODBC_Environment.cpp
//   [krn: thread library, init_mutex]
//       mutex: src/krn/thr/thrcsuxi.cpp
//   [krn: the trace lock "dptrace"]
//       mutex: src/krn/dptrc/dptrcadm.cpp
//   [Stand-ins: trace writer]
//       mutex: platform/Interfaces/VELDRA/TraceWriter.cpp
//   [Stand-ins: the connection's physical connection set]
//       mutex: platform/Interfaces/VELDRA/Connection.cpp
//   [Maker library stand-in: its settings lock]
//       mutex: platform/LockwellCore/Library.cpp
//   [duz::once_value / once_object]
//       once: src/duz/impl/ios_base.cpp
//             src/duz/impl/error_category.cpp
//             src/duz/impl/stdstream.cpp
//             src/duz/base/impl/import.cpp
//             src/BasisClient/IO/FileAccess/impl/Directory.cpp
//             src/Authentication/GSS/ProviderGSSAPI.cpp
//             platform/duz/impl/Filebuf_base.cpp
//             platform/Authentication/DefaultConfiguration.cpp
//             platform/Authentication/Catalog/MemoryCatalogInfo.cpp
//             platform/Interfaces/VELDRA/Statement.cpp
//   [duz base/impl/locale/classic_locale]
//       once: src/duz/base/impl/locale/classic_locale.cpp
//   [Error definitions (DUZ_DEFINE_ERROR]
//       once: src/duz/impl/error_code.cpp
//             src/BasisClient/Diagnose/impl/RuntimeErrors.cpp
//             src/Crypto/Common/Exception.cpp
//             src/Interfaces/SecureStore/impl/ErrorRegistry.cpp
//             src/Interfaces/VELDRA/impl/ErrorDefinitions.cpp
//             src/Interfaces/VELDRA/impl/support/char_error_registry.cpp
//             platform/Network/NetworkErrors.cpp
//   [Name service (getpwuid_r)]
//       nss: src/flat/clibuser.cpp
//            src/krn/thr/thruxi.cpp
//   [BasisClient's own lock classes]
//       mutex: src/BasisClient/Synchronization/SystemMutex.hpp
//       mutex: src/BasisClient/Synchronization/impl/SystemMutex.cpp
//              src/BasisClient/Synchronization/impl/SystemCondVariable.cpp
//              src/BasisClient/Synchronization/impl/SystemEvent.cpp
//   [Semaphores (SystemSemaphore, SystemTimedSemaphore)]
//       sem: src/BasisClient/Synchronization/SystemSemaphore.hpp
//       sem: src/BasisClient/Execution/Thread.hpp
//       sem: src/BasisClient/Synchronization/impl/SystemSemaphore.cpp
//            src/BasisClient/Execution/impl/Context.cpp
//            src/BasisClient/Execution/impl/Thread.cpp
//            src/Interfaces/VELDRA/impl/ClientRuntimeLocks.cpp
//   [fcntl: descriptor flags only]
//       fcntl: src/BasisClient/IO/FileAccess/impl/LockWait.cpp
//              src/BasisClient/System/impl/UX.cpp
//              platform/duz/impl/Filebuf_base.cpp
//              platform/Network/SimpleClientSocket.cpp
//              src/Interfaces/SecureStore/impl/rezozeve_fileio.cpp
//              src/BasisClient/IO/FileAccess/impl/SimpleFile.cpp
//   [System V semaphores]
//       sem: src/BasisClient/System/impl/UX.cpp
//   [Time zone (glibc's tzset_lock)]
//       time: src/flat/clibtime.cpp
//   [The crypto libraries' own time conversions]
//       time: platform/LockwellCore/Validation.cpp
//   [Exit handlers (glibc's __exit_funcs_lock)]
//       atexit: src/krn/thr/thrxx.cpp
//               src/BasisClient/impl/Crash.cpp
//               src/Crypto/Provider/CallGuard.cpp
//   [Environment (glibc's envlock)]
//       env: src/flat/nlsui1_env.cpp
//            src/flat/clibtime.cpp
//   [The C library's locale lock]
//       locale: src/duz/impl/locale.cpp
//               src/duz/base/impl/locale/glibc_binding.cpp
//   [system()'s own lock]
//       system: src/flat/nlsui1_sys.cpp
//   [A stream's lock held across calls]
//       stdio: src/i18n/qoru16/u16_put.cpp
//   [Name-service lookups beyond the user's]
//       nss: platform/Network/SimpleClientSocket.cpp
//            src/Authentication/GSS/ProviderGSSAPI.cpp
//   [Name-service walks]
//       nssent: src/krn/thr/thruxi.cpp
#ifndef BASISCLIENT_EXECUTION_FORKLOCKS_HPP
#define BASISCLIENT_EXECUTION_FORKLOCKS_HPP
#endif
