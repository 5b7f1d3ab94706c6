// A library that loads but is no PKCS#11 module: it has no C_GetFunctionList,
// although a library it depends on does.
extern "C" __attribute__((visibility("default"))) int NoFunctionListModule_Marker(void)
{
    return 1;
}
