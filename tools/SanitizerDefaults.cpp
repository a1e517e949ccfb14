// Linked into sanitizer builds of the tests and of dbxsql only: defaults the
// sanitizer runtime reads before ASAN_OPTIONS (which can still override
// them).
//
// intercept_tls_get_addr=0: the runtime's own record of dynamically
// allocated thread-local blocks goes stale with this C library once a
// library that uses them (the Firebird client does) is loaded or unloaded,
// and the leak check then reads a garbage range and crashes after every test
// has passed. Without the interception those blocks are found the ordinary
// way, through the heap blocks that point to them, so no leak goes unseen.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
