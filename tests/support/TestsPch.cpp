// The unit the test executables' shared precompiled header is made for; it
// holds nothing else.
