// Directory calls of the Windows C runtime; paths are Windows paths mapped into the machine
// folder.
#pragma once
#ifdef __cplusplus
extern "C" {
#endif
int _mkdir(const char* path);
int _rmdir(const char* path);
#ifdef __cplusplus
}
#endif
