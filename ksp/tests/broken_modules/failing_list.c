/* A library whose C_GetFunctionList refuses to hand out a list. */
#define CKR_GENERAL_ERROR 0x5UL
unsigned long C_GetFunctionList(void **list) {
    if (list != 0)
        *list = 0;
    return CKR_GENERAL_ERROR;
}
