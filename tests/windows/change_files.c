/* A small Windows program the tool tests run in a Wine prefix through a
 * stand-in for Proton. With "-D:<Data folder>" (as xEdit is given it) it makes
 * one change of each kind there, the way the real tools make them:
 *   Made.txt          written anew;
 *   Rewritten.esp     saved by rename: a new file renamed over the old one;
 *   Edited.esp        edited in place: bytes appended to the very file;
 *   Deleted.txt       deleted.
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
    in_data(path, data, L"Deleted.txt");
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

int wmain(int count, wchar_t **arguments)
{
    int exit_code = 0, i;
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
