/* A stand-in controller library that lacks Vexon_PostMulitBtnMSG. Its
   results tell the test that the call went through with its arguments. */
#include <stdint.h>

#if defined(_WIN32)
#define EXPORT __declspec(dllexport)
#define CALL __cdecl
#else
#define EXPORT __attribute__((visibility("default")))
#define CALL
#endif

EXPORT int32_t CALL Vexon_Start(void) { return 11; }
EXPORT int32_t CALL Vexon_Exit(void) { return 22; }
EXPORT int32_t CALL Vexon_PostBtnMSG(int32_t index, int8_t value) { return index * 1000 + value; }
