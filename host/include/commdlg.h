// comdlg32: the open and save file dialogs. The desktop answers them (a test's script, or the
// person in the live mode).
#pragma once
#include <windows.h>
#include <stddef.h>

// Declares the record and the calls behind the open and save dialogs. The caller fills an
// OPENFILENAMEA and passes it in, and on success the chosen path and its offsets come back in the
// same record. On FALSE, CommDlgExtendedError separates a cancelled dialog, which gives zero, from
// a real error.
typedef UINT_PTR(CALLBACK* LPOFNHOOKPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagOFNA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    // Pairs of description and pattern, each ending in a null, with one more null after the last
    // pair: "Text\0*.txt\0\0".
    LPCSTR lpstrFilter;
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    // Counts the filter pairs from 1, not 0.
    DWORD nFilterIndex;
    // Both input and output: it holds the initial name on entry, so its first character must be
    // null when there is none.
    LPSTR lpstrFile;
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    // Index of the file name within lpstrFile: for C:\dir\a.txt it is 7, and nFileExtension, which
    // points past the dot, is 9.
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    LPOFNHOOKPROC lpfnHook;
    LPCSTR lpTemplateName;
    void* pvReserved;
    DWORD dwReserved;
    DWORD FlagsEx;
} OPENFILENAMEA, *LPOPENFILENAMEA;
typedef OPENFILENAMEA OPENFILENAME;
typedef LPOPENFILENAMEA LPOPENFILENAME;

// The size of the record before its last three fields, which older callers pass.
#define OPENFILENAME_SIZE_VERSION_400A ((DWORD)offsetof(OPENFILENAMEA, pvReserved))

#define OFN_READONLY 0x00000001
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_SHOWHELP 0x00000010
#define OFN_ENABLEHOOK 0x00000020
#define OFN_NOVALIDATE 0x00000100
// With OFN_EXPLORER, several chosen files come back as the folder and then each name, separated by
// nulls and closed by a double null.
#define OFN_ALLOWMULTISELECT 0x00000200
#define OFN_EXTENSIONDIFFERENT 0x00000400
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_CREATEPROMPT 0x00002000
#define OFN_NOREADONLYRETURN 0x00008000
#define OFN_EXPLORER 0x00080000
#define OFN_LONGNAMES 0x00200000
#define OFN_ENABLESIZING 0x00800000

// CommDlgExtendedError codes.
#define CDERR_STRUCTSIZE 0x0001
#define CDERR_INITIALIZATION 0x0002
#define FNERR_BUFFERTOOSMALL 0x3003
#define FNERR_INVALIDFILENAME 0x3002

QX_EXTERN_C_BEGIN
BOOL WINAPI GetSaveFileNameA(LPOPENFILENAMEA lpofn);
BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA lpofn);
DWORD WINAPI CommDlgExtendedError(void);
QX_EXTERN_C_END

#define GetSaveFileName GetSaveFileNameA
#define GetOpenFileName GetOpenFileNameA
