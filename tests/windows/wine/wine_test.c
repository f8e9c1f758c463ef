/* SPDX-License-Identifier: MIT */
/* Runs the Windows CE image TELMIRA_CE.dll on Win32 as Wine implements it.
 * The image imports from COREDLL.dll and CEDDK.dll; this program's own
 * COREDLL.dll and CEDDK.dll beside it serve those calls with CE's calling
 * convention, COREDLL.dll over Wine's KERNEL32, recording each call. Wine
 * has no CAN stream devices, so every open of CAN1: to CAN8: is refused: the
 * library's error paths meet real platform semantics. The board count runs
 * against CEDDK.dll's scripted configuration space.
 *
 * Prints one line per failed check and ends with the success line only when
 * every check held. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "can_api.h"
#include "test_coredll.h"

/* Calls the library through function pointers and compares its results with what the two helper
   DLLs recorded. main loads those DLLs first, so that ResolveTestPlatform can fill `test` and
   point `platform` at COREDLL.dll's live record; ResolveExports then fills `lib`, which the later
   checks call through. The checks on a board/port pair depend on an order: clear the record and
   plant a known last error, make one library call, then look at the record and the last error. A
   failed check is only counted, so the run goes on, and main turns the count into the exit code. */
#define EXPORT_COUNT 11
/* Limits the lines printed, not the failures counted: CheckEveryPair covers 65536 pairs, so one
   broken call could otherwise flood the output. */
#define MAX_REPORTED_FAILURES 40
/* Planted as the last error before a call. Finding it afterwards shows that the call set none,
   which a planted ERROR_SUCCESS could not show, as a call may set that itself. */
#define SENTINEL_ERROR 0x0BADF00Du
#define NO_SLOT 0u
/* More than one round, so that loading again after an unload is tried too. */
#define LOAD_ROUNDS 3
/* The stream driver's rate request, as the toolchain's CTL_CODE makes it. */
#define RATE_REQUEST CTL_CODE(0x1B, 26, METHOD_BUFFERED, FILE_ANY_ACCESS)

/* Position matters twice: entry i is expected at ordinal i + 1 (CAN_Reset, at index 6, is ordinal
   7), and `slots` in ResolveExports must list its pointers in this same order. */
static const char *const kExportNames[EXPORT_COUNT] = {
    "CAN_Config",
    "CAN_ConfigWithoutStructure",
    "CAN_GetDllVersion",
    "CAN_Init",
    "CAN_ReceiveMsg",
    "CAN_ReceiveMsgWithOutStruct",
    "CAN_Reset",
    "CAN_SendMsg",
    "CAN_SendMsgWithOutStruct",
    "CAN_TotalBoard",
    "fnTELMIRA",
};

static unsigned checks;
static unsigned failures;

static void Check(BOOL ok, const char *format, ...) {
    ++checks;
    /* A check that holds returns before any output, so the last error stays as the library left it
       and a later CheckLastError can still read it. */
    if (ok) return;
    /* Counts before it compares: failure 41 prints nothing but still reaches the total that main
       reports. */
    if (++failures > MAX_REPORTED_FAILURES) return;
    va_list args;
    va_start(args, format);
    printf("FAIL: ");
    vprintf(format, args);
    printf("\n");
    va_end(args);
}

/* Stores each of `count` addresses found in its function pointer: all or,
 * when one was not found, none. A pointer is copied, as no C cast turns a
 * FARPROC into another function's type without a warning. */
static BOOL Bind(void *const slots[], const FARPROC found[], size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (found[i] == NULL) return FALSE;
    }
    /* Copies the bytes of the pointer itself, not of the code it points at; each slot must
       therefore be the address of a function pointer. */
    for (size_t i = 0; i < count; ++i) memcpy(slots[i], &found[i], sizeof found[i]);
    return TRUE;
}

/* ---- The library's exports ---- */

static struct {
    /* __typeof__ takes the parameters and the result from can_api.h, so a changed declaration
       changes the pointer with it. Its operand is not evaluated, so the program needs no import of
       the library to name these functions. */
    __typeof__(&CAN_Config) Config;
    __typeof__(&CAN_ConfigWithoutStructure) ConfigWithoutStructure;
    __typeof__(&CAN_GetDllVersion) GetDllVersion;
    __typeof__(&CAN_Init) Init;
    __typeof__(&CAN_ReceiveMsg) ReceiveMsg;
    __typeof__(&CAN_ReceiveMsgWithOutStruct) ReceiveMsgWithOutStruct;
    __typeof__(&CAN_Reset) Reset;
    __typeof__(&CAN_SendMsg) SendMsg;
    __typeof__(&CAN_SendMsgWithOutStruct) SendMsgWithOutStruct;
    __typeof__(&CAN_TotalBoard) TotalBoard;
    __typeof__(&fnTELMIRA) Sample;
} lib;

/* Each name resolves, to the same address as its ordinal (1 to 11 in the
 * order of kExportNames); no ordinal beyond them resolves. */
static BOOL ResolveExports(HMODULE module) {
    FARPROC byName[EXPORT_COUNT];
    for (int i = 0; i < EXPORT_COUNT; ++i) {
        byName[i] = GetProcAddress(module, kExportNames[i]);
        /* GetProcAddress takes a "name" whose high word is zero as an ordinal, which is what
           MAKEINTRESOURCEA makes of a small number. */
        const FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(i + 1));
        Check(byName[i] != NULL, "%s resolves by name", kExportNames[i]);
        /* Two missing exports would compare equal here; the check by name above is the one that
           reports them. */
        Check(byOrdinal == byName[i], "%s resolves by ordinal %d to the same address", kExportNames[i], i + 1);
    }
    Check(GetProcAddress(module, MAKEINTRESOURCEA(EXPORT_COUNT + 1)) == NULL, "no ordinal %d", EXPORT_COUNT + 1);
    /* Paired with byName by position. The assertion below guards the number of entries only, so
       two swapped entries would compile and bind the wrong functions. */
    void *const slots[] = {
        &lib.Config,
        &lib.ConfigWithoutStructure,
        &lib.GetDllVersion,
        &lib.Init,
        &lib.ReceiveMsg,
        &lib.ReceiveMsgWithOutStruct,
        &lib.Reset,
        &lib.SendMsg,
        &lib.SendMsgWithOutStruct,
        &lib.TotalBoard,
        &lib.Sample,
    };
    _Static_assert(sizeof slots / sizeof slots[0] == EXPORT_COUNT, "a slot for each export");
    return Bind(slots, byName, EXPORT_COUNT);
}

/* ---- The platform beside the library: this test's COREDLL.dll and CEDDK.dll ---- */

static struct {
    /* Neither these pointers nor the helper functions name a calling convention, so the program
       and both DLLs must be built with the same default. */
    void (*coredllReset)(void);
    const TestCoredllCalls *(*coredllRecord)(void);
    void (*ceddkReset)(void);
    BOOL (*ceddkAdd)(ULONG, ULONG, WORD, WORD);
    ULONG (*ceddkCalls)(void);
    ULONG (*ceddkOutOfOrder)(void);
} test;

/* Points at the static record inside COREDLL.dll, which its functions update and TestCoredllReset
   clears in place, so the pointer stays good across resets while that DLL is loaded. NULL until
   ResolveTestPlatform has succeeded; main runs no check that needs it before then. */
static const TestCoredllCalls *platform;

static BOOL ResolveTestPlatform(HMODULE coredll, HMODULE ceddk) {
    /* Matched with `slots` by position: a new helper needs its name here and its pointer at the
       same place there. */
    const FARPROC found[] = {
        GetProcAddress(coredll, "TestCoredllReset"), GetProcAddress(coredll, "TestCoredllRecord"),
        GetProcAddress(ceddk, "TestCeddkReset"),     GetProcAddress(ceddk, "TestCeddkAddDevice"),
        GetProcAddress(ceddk, "TestCeddkCalls"),     GetProcAddress(ceddk, "TestCeddkCallsOutOfScanOrder"),
    };
    void *const slots[] = {
        &test.coredllReset, &test.coredllRecord, &test.ceddkReset,
        &test.ceddkAdd,     &test.ceddkCalls,    &test.ceddkOutOfOrder,
    };
    _Static_assert(sizeof slots / sizeof slots[0] == sizeof found / sizeof found[0], "a slot for each name");
    if (!Bind(slots, found, sizeof found / sizeof found[0])) return FALSE;
    platform = test.coredllRecord();
    return TRUE;
}

/* The device-file calls, SetLastError left out. */
static unsigned PlatformCallCount(void) {
    /* A library call that does no more than set the last error thus still counts as making no
       platform call. */
    return platform->creates + platform->timeouts + platform->controls + platform->writes + platform->reads +
           platform->closes;
}

/* ---- The checks ---- */

/* The device number a pair reaches, or NO_SLOT; worked out here on its own. */
static unsigned ExpectedSlot(unsigned board, unsigned port) {
    /* The condition covers the whole `&&` and `||` chain. Pair 1/1 gives 3 and 3/2 gives 8, while
       0/5, 1/5 and 200/5 all give the port, 5. */
    const unsigned slot = board >= 1 && board <= 3 && (port == 1 || port == 2) ? 2 * board + port : port;
    /* Port 0 and ports above 8 end here as NO_SLOT; 0 is free for that, since devices count from
       1. */
    return slot >= 1 && slot <= 8 ? slot : NO_SLOT;
}

static void CheckIdentity(void) {
    Check(lib.GetDllVersion() == 0x0100, "CAN_GetDllVersion is 0x0100");
    Check(lib.Sample() == 42, "fnTELMIRA is 42");
}

static void CheckBoardCount(void) {
    void (*reset)(void) = test.ceddkReset;
    BOOL (*add)(ULONG, ULONG, WORD, WORD) = test.ceddkAdd;
    ULONG (*calls)(void) = test.ceddkCalls;
    ULONG (*outOfOrder)(void) = test.ceddkOutOfOrder;

    /* Clears the call counter as well as the devices. CEDDK.dll works out the expected bus and
       device from that counter, so a scan checked for order must start from zero. */
    reset();
    Check(lib.TotalBoard() == 0, "no devices: CAN_TotalBoard is 0");
    /* 255 buses (0 to 254) times 32 devices make 8160. */
    Check(calls() == 8160, "a scan makes 8160 reads (made %lu)", calls());

    reset();
    /* The two boards to be counted sit near the ends of the scan: bus 254, device 31 is read
       number 254 * 32 + 31 = 8159, counted from 0, the last one. The three entries after them each
       differ in one respect and must not count. */
    add(0, 3, 0x10B5, 0x9030);
    add(254, 31, 0x10B5, 0x9030);
    add(7, 5, 0x10B5, 0x9050);          /* another device identifier */
    /* The shift binds before the `|`, so the slot is 36. FindDevice compares whole slot numbers,
       so a read of device 4, function 0 finds nothing there. */
    add(2, 4 | 1 << 5, 0x10B5, 0x9030); /* function 1 */
    add(255, 0, 0x10B5, 0x9030);        /* bus 255 */
    /* Kept in a variable because it is used twice below; a second call would scan again and double
       the number of reads. */
    const int32_t boards = lib.TotalBoard();
    Check(boards == 2, "CAN_TotalBoard counts bus 0 and bus 254 only (counted %ld)", (long)boards);
    Check(calls() == 8160, "a scan makes 8160 reads (made %lu)", calls());
    Check(outOfOrder() == 0, "every read in scan order, function 0, 148 bytes from offset 0 (%lu not)", outOfOrder());
}

static void ResetPlatformCalls(void) {
    test.coredllReset();
    /* Comes after the reset, so that nothing in here can replace the sentinel before the library
       is called. */
    SetLastError(SENTINEL_ERROR);
}

static void CheckLastError(DWORD expected, const char *what, unsigned board, unsigned port) {
    /* Read before Check is called, since printing a failure may change it. */
    const DWORD error = GetLastError();
    Check(error == expected, "%u/%u %s: last error %lu, expected %lu", board, port, what, error, expected);
}

/* An open device and a refused one are told apart by the last error only:
 * each failing call on the empty slot reaches Wine with INVALID_HANDLE_VALUE. */
static void CheckEmptySlotCall(unsigned board, unsigned port, const char *what, unsigned count) {
    /* `count` is the counter of the one kind of call expected. That it and the sum over all kinds
       are both 1 rules out any other call, so the record must have been reset just before the
       library call. */
    Check(count == 1 && PlatformCallCount() == 1, "%u/%u %s: one platform call (%u)", board, port, what,
          PlatformCallCount());
    Check(platform->handle == INVALID_HANDLE_VALUE, "%u/%u %s: on the empty slot's handle", board, port, what);
    CheckLastError(ERROR_INVALID_HANDLE, what, board, port);
}

/* CAN_Init comes first, so the calls after it also show that a refused open leaves the slot empty. */
static void CheckPairWithSlot(unsigned board, unsigned port, unsigned slot) {
    const uint8_t b = (uint8_t)board, p = (uint8_t)port;
    WCHAR device[16];
    wsprintfW(device, L"CAN%u:", slot);

    ResetPlatformCalls();
    Check(lib.Init(b, p) == CAN_ERR_OPEN, "%u/%u CAN_Init is 4", board, port);
    Check(platform->creates == 2 && PlatformCallCount() == 2, "%u/%u CAN_Init: two opens, nothing else (%u)", board,
          port, PlatformCallCount());
    /* The record keeps the names of the first two opens; the count checked above ensures that both
       were filled in since the reset. */
    Check(lstrcmpW(platform->names[0], device) == 0 && lstrcmpW(platform->names[1], device) == 0,
          "%u/%u CAN_Init opens CAN%u:", board, port, slot);
    Check(platform->openError != ERROR_SUCCESS, "%u/%u CAN_Init: Wine refused the open", board, port);
    /* openError is from the later of the two opens, and that is the error the caller must see. */
    CheckLastError(platform->openError, "CAN_Init", board, port);
    /* For information only: the code is Wine's choice, so it is printed once instead of being
       compared with a fixed value. */
    if (board == 0 && port == 1) printf("Wine refuses the open of CAN1: with last error %lu\n", platform->openError);

    ResetPlatformCalls();
    Check(lib.Reset(b, p) == CAN_OK, "%u/%u CAN_Reset is 0", board, port);
    Check(PlatformCallCount() == 0, "%u/%u CAN_Reset of the empty slot: no platform call", board, port);
    /* Success has to leave the last error alone, so the sentinel must still be there. */
    CheckLastError(SENTINEL_ERROR, "CAN_Reset", board, port);

    const CAN_PortConfig config = {CAN_BAUD_500K, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}};
    ResetPlatformCalls();
    Check(lib.Config(b, p, &config) == CAN_ERR_BAUD, "%u/%u CAN_Config is 11", board, port);
    /* The record holds the latest control only. CheckEmptySlotCall then asks for exactly one,
       which makes it the first as well and shows that nothing followed the refused request. */
    Check(platform->code == RATE_REQUEST && platform->inSize == 1, "%u/%u CAN_Config: the rate request first", board,
          port);
    CheckEmptySlotCall(board, port, "CAN_Config", platform->controls);
    ResetPlatformCalls();
    Check(lib.ConfigWithoutStructure(b, p, 0, 0xFFFFFFFFu, CAN_BAUD_500K) == CAN_ERR_BAUD,
          "%u/%u CAN_ConfigWithoutStructure is 11", board, port);
    CheckEmptySlotCall(board, port, "CAN_ConfigWithoutStructure", platform->controls);

    const CAN_Message message = {0, 0, 0x123, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
    ResetPlatformCalls();
    Check(lib.SendMsg(b, p, &message) == CAN_ERR_WRITE, "%u/%u CAN_SendMsg is 17", board, port);
    /* The message has 2 data bytes, yet the write is 15 bytes long: the size does not follow DLC. */
    Check(platform->size == 15, "%u/%u CAN_SendMsg writes 15 bytes", board, port);
    CheckEmptySlotCall(board, port, "CAN_SendMsg", platform->writes);
    ResetPlatformCalls();
    Check(lib.SendMsgWithOutStruct(b, p, 0, 0x123, 0, 2, message.Data) == CAN_ERR_WRITE,
          "%u/%u CAN_SendMsgWithOutStruct is 17", board, port);
    CheckEmptySlotCall(board, port, "CAN_SendMsgWithOutStruct", platform->writes);

    CAN_Message received;
    memset(&received, 0xA5, sizeof received);
    ResetPlatformCalls();
    Check(lib.ReceiveMsg(b, p, &received) == CAN_ERR_READ, "%u/%u CAN_ReceiveMsg is 20", board, port);
    Check(platform->size == 15, "%u/%u CAN_ReceiveMsg reads 15 bytes", board, port);
    CheckEmptySlotCall(board, port, "CAN_ReceiveMsg", platform->reads);
    /* Filled beforehand, so that a failed receive that stores something else in them is noticed. */
    uint8_t mode = 0xA5, rtr = 0xA5, dlc = 0xA5, data[8] = {0xA5};
    uint32_t id = 0xA5A5A5A5u;
    ResetPlatformCalls();
    Check(lib.ReceiveMsgWithOutStruct(b, p, &mode, &id, &rtr, &dlc, data) == CAN_ERR_READ,
          "%u/%u CAN_ReceiveMsgWithOutStruct is 20", board, port);
    Check(mode == 0xA5 && id == 0xA5A5A5A5u && rtr == 0xA5 && dlc == 0xA5 && data[0] == 0xA5,
          "%u/%u CAN_ReceiveMsgWithOutStruct writes no out-argument", board, port);
    CheckEmptySlotCall(board, port, "CAN_ReceiveMsgWithOutStruct", platform->reads);
}

/* Outside the table every call fails as on an empty slot, without calling
 * the platform; a failing call sets the library's own last error. */
static void CheckOutsideCall(unsigned board, unsigned port, const char *what, int32_t result, int32_t expected) {
    /* The library call ran while the arguments were evaluated, so this has to be the first
       statement, before anything else can set the last error. */
    const DWORD error = GetLastError();
    /* Among the calls checked this way only CAN_Reset is expected to succeed, and it must leave
       the sentinel in place. */
    const DWORD expectedError = expected == CAN_OK ? SENTINEL_ERROR : ERROR_INVALID_PARAMETER;
    Check(result == expected, "%u/%u %s is %ld (got %ld)", board, port, what, (long)expected, (long)result);
    Check(error == expectedError, "%u/%u %s: last error %lu, expected %lu", board, port, what, error, expectedError);
    Check(PlatformCallCount() == 0, "%u/%u %s: no platform call (%u)", board, port, what, PlatformCallCount());
}

static void CheckPairWithoutSlot(unsigned board, unsigned port) {
    const uint8_t b = (uint8_t)board, p = (uint8_t)port;
    const CAN_PortConfig config = {CAN_BAUD_500K, {0, 0, 0, 0}, {0xFF, 0xFF, 0xFF, 0xFF}};
    /* Not const, as it is also the buffer of the receive calls; those come after the sends, which
       need its contents. */
    CAN_Message message = {0, 0, 0x123, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
    uint8_t mode, rtr, dlc;
    uint32_t id;
    ResetPlatformCalls();
    CheckOutsideCall(board, port, "CAN_Init", lib.Init(b, p), CAN_ERR_OPEN);
    ResetPlatformCalls();
    CheckOutsideCall(board, port, "CAN_Reset", lib.Reset(b, p), CAN_OK);
    ResetPlatformCalls();
    CheckOutsideCall(board, port, "CAN_Config", lib.Config(b, p, &config), CAN_ERR_BAUD);
    ResetPlatformCalls();
    CheckOutsideCall(board, port, "CAN_ConfigWithoutStructure", lib.ConfigWithoutStructure(b, p, 0, ~0u, 3),
                     CAN_ERR_BAUD);
    ResetPlatformCalls();
    CheckOutsideCall(board, port, "CAN_SendMsg", lib.SendMsg(b, p, &message), CAN_ERR_WRITE);
    ResetPlatformCalls();
    CheckOutsideCall(board, port, "CAN_SendMsgWithOutStruct",
                     lib.SendMsgWithOutStruct(b, p, 0, 0x123, 0, 2, message.Data), CAN_ERR_WRITE);
    ResetPlatformCalls();
    CheckOutsideCall(board, port, "CAN_ReceiveMsg", lib.ReceiveMsg(b, p, &message), CAN_ERR_READ);
    ResetPlatformCalls();
    CheckOutsideCall(board, port, "CAN_ReceiveMsgWithOutStruct",
                     lib.ReceiveMsgWithOutStruct(b, p, &mode, &id, &rtr, &dlc, message.Data), CAN_ERR_READ);
}

static void CheckEveryPair(void) {
    /* The counters are wider than the uint8_t they are narrowed to later: a uint8_t could not pass
       255 and the loop would not end. Of the 65536 pairs 2048 reach a slot, 8 ports for each
       board. */
    for (unsigned board = 0; board <= 255; ++board) {
        for (unsigned port = 0; port <= 255; ++port) {
            const unsigned slot = ExpectedSlot(board, port);
            if (slot == NO_SLOT)
                CheckPairWithoutSlot(board, port);
            else
                CheckPairWithSlot(board, port, slot);
        }
    }
}

/* Exists only to start and end, which is when Windows notifies the loaded DLLs of a thread. */
static DWORD WINAPI IdleThread(LPVOID unused) {
    (void)unused;
    return 0;
}

/* Loading and unloading, with a thread started and ended while the library
 * is loaded, make no platform call at all, and each unload really unloads. */
static void CheckLoadAndUnload(void) {
    /* Static, so that its padding is zero too; TestCoredllReset clears the whole record, and
       memcmp below can then compare all bytes. */
    static const TestCoredllCalls none;
    /* Reset once, ahead of the loop, so the two checks at the end cover all the rounds together. */
    test.coredllReset();
    test.ceddkReset();
    for (int round = 1; round <= LOAD_ROUNDS; ++round) {
        const HMODULE library = LoadLibraryA("TELMIRA_CE.dll");
        Check(library != NULL, "load %d: TELMIRA_CE.dll loads (error %lu)", round, GetLastError());
        if (library == NULL) return;
        const HANDLE thread = CreateThread(NULL, 0, IdleThread, NULL, 0, NULL);
        /* The time limit of 10 seconds turns a hang into a failed check. */
        Check(thread != NULL && WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0,
              "load %d: a thread starts and ends beside the library", round);
        if (thread != NULL) CloseHandle(thread);
        Check(FreeLibrary(library), "load %d: TELMIRA_CE.dll unloads", round);
        /* GetModuleHandleA takes no reference, so asking does not itself keep the library loaded. */
        Check(GetModuleHandleA("TELMIRA_CE.dll") == NULL, "load %d: TELMIRA_CE.dll is gone after the unload", round);
    }
    Check(memcmp(platform, &none, sizeof none) == 0, "loading and unloading make no COREDLL.dll call");
    Check(test.ceddkCalls() == 0, "loading and unloading make no CEDDK.dll call");
}

int main(void) {
    /* Unbuffered, so that lines already printed are not lost if a call crashes the process. */
    setvbuf(stdout, NULL, _IONBF, 0);
    /* Both are loaded ahead of the library: Windows then binds its imports to the modules of those
       names already in the process, which is checked below. */
    const HMODULE coredll = LoadLibraryA("COREDLL.dll");
    const HMODULE ceddk = LoadLibraryA("CEDDK.dll");
    Check(coredll != NULL && ceddk != NULL && ResolveTestPlatform(coredll, ceddk),
          "this test's COREDLL.dll and CEDDK.dll load");
    if (platform != NULL) {
        /* Has to run before the load below, whose reference would keep the library in memory after
           FreeLibrary. */
        CheckLoadAndUnload();
        const HMODULE library = LoadLibraryA("TELMIRA_CE.dll");
        Check(library != NULL, "TELMIRA_CE.dll loads (error %lu)", GetLastError());
        Check(GetModuleHandleA("COREDLL.dll") == coredll && GetModuleHandleA("CEDDK.dll") == ceddk,
              "TELMIRA_CE.dll is bound to this test's COREDLL.dll and CEDDK.dll");
        if (library != NULL && ResolveExports(library)) {
            CheckIdentity();
            CheckBoardCount();
            CheckEveryPair();
        }
    }
    /* A stage skipped above has a failed check behind it, so a cut-short run cannot reach the
       success line. */
    if (failures != 0) {
        printf("TELMIRA_CE under Wine: %u of %u checks failed\n", failures, checks);
        return 1;
    }
    printf("TELMIRA_CE under Wine: all %u checks passed\n", checks);
    return 0;
}
