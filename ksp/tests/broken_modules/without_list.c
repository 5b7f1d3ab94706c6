/* A shared library that is no PKCS#11 module: it has no C_GetFunctionList. */
int ksp_test_library_marker(void) { return 1; }
