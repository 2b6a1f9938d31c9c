/* A small Windows program the tool tests run in a Wine prefix through a
 * stand-in for Proton. With "-D:<Data folder>" (as xEdit is given it) it makes
 * one change of each kind there, the way the real tools make them:
 *   Made.txt          written anew;
 *   Rewritten.esp     saved by rename: a new file renamed over the old one;
 *   Edited.esp        edited in place: bytes appended to the very file;
 *   Deleted.ini       deleted.
 * Started as FNVpatch.exe it does what the 4 GB patcher does in the current
 * folder: keeps FalloutNV.exe as FalloutNV_backup.exe, sets the large address
 * aware flag in FalloutNV.exe's header, and waits for a key.
 * "--args-to=FILE" writes each argument it got on a line of FILE (UTF-8);
 * "--hang" never ends; "--exit=N" ends with exit code N. */
#include <windows.h>
#include <stdio.h>
#include <wchar.h>

static void write_file(const wchar_t *path, const char *text, DWORD how)
{
    HANDLE file = CreateFileW(path, how == OPEN_ALWAYS ? FILE_APPEND_DATA : GENERIC_WRITE, 0, NULL, how,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD wrote = 0;
    if (file == INVALID_HANDLE_VALUE)
        return;
    WriteFile(file, text, (DWORD)strlen(text), &wrote, NULL);
    CloseHandle(file);
}

static void in_data(wchar_t *path, const wchar_t *data, const wchar_t *name)
{
    swprintf(path, MAX_PATH, L"%ls\\%ls", data, name);
}

static void change_data(const wchar_t *data)
{
    wchar_t path[MAX_PATH], saved[MAX_PATH];
    in_data(path, data, L"Made.txt");
    write_file(path, "made by the tool\r\n", CREATE_ALWAYS);
    in_data(saved, data, L"Rewritten.esp.save.tmp");
    write_file(saved, "TES4 rewritten by the tool", CREATE_ALWAYS);
    in_data(path, data, L"Rewritten.esp");
    MoveFileExW(saved, path, MOVEFILE_REPLACE_EXISTING);
    in_data(path, data, L"Edited.esp");
    write_file(path, " and edited in place", OPEN_ALWAYS);
    in_data(path, data, L"Deleted.ini");
    DeleteFileW(path);
}

static void write_arguments(const wchar_t *file_name, int count, wchar_t **arguments)
{
    HANDLE file = CreateFileW(file_name, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    int i;
    if (file == INVALID_HANDLE_VALUE)
        return;
    for (i = 1; i < count; ++i) {
        char line[4096];
        DWORD wrote = 0;
        int length = WideCharToMultiByte(CP_UTF8, 0, arguments[i], -1, line, sizeof line - 2, NULL, NULL);
        if (length <= 0)
            continue;
        line[length - 1] = '\n';
        WriteFile(file, line, (DWORD)length, &wrote, NULL);
    }
    CloseHandle(file);
}

static int patch_executable(void)
{
    unsigned char header[4096];
    DWORD got = 0, wrote = 0;
    LONG at;
    HANDLE file;
    if (!CopyFileW(L"FalloutNV.exe", L"FalloutNV_backup.exe", FALSE))
        return 2;
    file = CreateFileW(L"FalloutNV.exe", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    if (!ReadFile(file, header, sizeof header, &got, NULL) || got < 0x40) {
        CloseHandle(file);
        return 4;
    }
    at = *(LONG *)(header + 0x3C) + 4 + 18; /* IMAGE_FILE_HEADER.Characteristics */
    if (at < 0 || at + 2 > (LONG)got) {
        CloseHandle(file);
        return 5;
    }
    header[at] |= 0x20; /* IMAGE_FILE_LARGE_ADDRESS_AWARE */
    SetFilePointer(file, at, NULL, FILE_BEGIN);
    WriteFile(file, header + at, 1, &wrote, NULL);
    CloseHandle(file);
    printf("FalloutNV.exe patched!\nPress any key to continue . . .\n");
    fflush(stdout);
    getchar();
    return 0;
}

static int started_as(const wchar_t *name)
{
    wchar_t path[MAX_PATH];
    const wchar_t *file;
    DWORD length = GetModuleFileNameW(NULL, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 0;
    file = wcsrchr(path, L'\\');
    return _wcsicmp(file ? file + 1 : path, name) == 0;
}

int wmain(int count, wchar_t **arguments)
{
    int exit_code = 0, i;
    if (started_as(L"FNVpatch.exe"))
        return patch_executable();
    for (i = 1; i < count; ++i) {
        if (wcsncmp(arguments[i], L"--args-to=", 10) == 0)
            write_arguments(arguments[i] + 10, count, arguments);
        else if (wcsncmp(arguments[i], L"--exit=", 7) == 0)
            exit_code = _wtoi(arguments[i] + 7);
    }
    for (i = 1; i < count; ++i) {
        if (wcsncmp(arguments[i], L"-D:", 3) == 0)
            change_data(arguments[i] + 3);
        else if (wcscmp(arguments[i], L"--hang") == 0)
            Sleep(INFINITE);
    }
    printf("change_files done\n");
    return exit_code;
}
