// Low-level file calls of the Windows C runtime that the platform's C library lacks; paths are
// Windows paths mapped into the machine folder.
#pragma once
#ifdef __cplusplus
extern "C" {
#endif
int _access(const char* path, int mode);
int _unlink(const char* path);
#ifdef __cplusplus
}
#endif
