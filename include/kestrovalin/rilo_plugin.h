/*
 * The host interface of a tracking-data plugin, as the host Rilohost.exe
 * declares it. Compiles as C and as C++.
 *
 * Calling convention: the platform's standard one. Every function runs
 * synchronously on the calling thread; the plugin keeps no state between
 * calls. Outputs go through caller-owned pointers that are never tested for
 * null. Every status is 0 except GetName's 4 for a buffer under 16 bytes.
 *
 * Byte order of packets: little-endian fields, see VerifyChecksum and
 * InsertTrackdata.
 *
 * Threads: any host thread may call any export, also at the same time as
 * another; each call's callbacks run on its own thread. Console lines go to
 * std::cout and std::cerr, each line in one write to the stream buffer, and
 * stay whole between threads only while the host keeps the C++ streams
 * synchronised with stdio (the default): after
 * std::ios_base::sync_with_stdio(false), libstdc++'s stream buffer is not
 * thread-safe. Floats use the decimal point that "%f" uses on the calling
 * thread: on Linux that of the thread's own locale (uselocale), else of the
 * global one; on Windows (msvcrt.dll) that of the process's locale, since
 * setlocale there applies to every thread.
 */
#ifndef KESTROVALIN_RILO_PLUGIN_H
#define KESTROVALIN_RILO_PLUGIN_H

#include <stdint.h>

#if defined(_WIN32) || defined(__CYGWIN__)
#  define KV_DLL_EXPORT __declspec(dllexport)
#  define KV_DLL_IMPORT __declspec(dllimport)
#elif defined(__GNUC__) || defined(__clang__)
#  define KV_DLL_EXPORT __attribute__((visibility("default")))
#  define KV_DLL_IMPORT __attribute__((visibility("default")))
#else
#  define KV_DLL_EXPORT
#  define KV_DLL_IMPORT
#endif

/* The seven plugin entry points: exported when the plugin itself is built. */
#if defined(KV_BUILDING_PLUGIN)
#  define KV_PLUGIN_API KV_DLL_EXPORT
#else
#  define KV_PLUGIN_API
#endif

/* The two host callbacks: exported by the host executable, imported by the
 * plugin by name. */
#if defined(KV_BUILDING_HOST)
#  define KV_HOST_API KV_DLL_EXPORT
#elif defined(KV_BUILDING_PLUGIN)
#  define KV_HOST_API KV_DLL_IMPORT
#else
#  define KV_HOST_API
#endif

#if defined(__cplusplus)
#  define KV_NOEXCEPT noexcept
extern "C" {
#else
#  define KV_NOEXCEPT
#endif

/* Copies the plugin name and its NUL into nameBuffer when nameBufferSize is at
 * least 16 and returns 0; returns 4 and leaves the buffer untouched otherwise. */
KV_PLUGIN_API int32_t GetName(char* nameBuffer, uint8_t nameBufferSize) KV_NOEXCEPT;

/* Writes the host interface version 1, 1, 0, 0. */
KV_PLUGIN_API int32_t GetRiloVersion(int32_t* versionPart1, int32_t* versionPart2, int32_t* versionPart3,
                                     int32_t* versionPart4) KV_NOEXCEPT;

/* Writes the seven default parameters: 32-bit stores through 1 and 5, single-byte stores through the rest. */
KV_PLUGIN_API int32_t SetDefaultParams(int32_t* defaultParam1, uint8_t* defaultParam2, uint8_t* defaultParam3,
                                       uint8_t* defaultParam4, int32_t* defaultParam5, uint8_t* defaultParam6,
                                       uint8_t* defaultParam7) KV_NOEXCEPT;

/* Tick-count hook: no effect besides its progress line. */
KV_PLUGIN_API int32_t LoadDefaultTickCount(void) KV_NOEXCEPT;

/* Declares the 24 parameter names, in catalogue order, through SetParameterNames(hostHandle, name). */
KV_PLUGIN_API int32_t InitializeParameterNames(void* hostHandle) KV_NOEXCEPT;

/* Judges a received buffer of `length` bytes. *flag becomes 1 for a valid
 * packet and 0 for a bad one (wrong sum, or too short to hold its static
 * section or its declared length). Always returns 0. */
KV_PLUGIN_API int32_t VerifyChecksum(const uint8_t* packet, uint64_t length, int32_t* flag) KV_NOEXCEPT;

/* Decodes a packet that VerifyChecksum accepted and publishes its 24 values
 * through SetParameterValue, in catalogue order. `unused` is never read;
 * passThroughA and passThroughB are forwarded bit for bit. Always returns 0.
 * Precondition: the buffer holds at least its declared length. */
KV_PLUGIN_API int32_t InsertTrackdata(void* hostHandle, const uint8_t* packet, void* unused, float passThroughA,
                                      double passThroughB) KV_NOEXCEPT;

/* Exported by the host executable. `name` points to a catalogue string that
 * stays valid while the plugin is loaded. Results are ignored. */
KV_HOST_API int32_t SetParameterNames(void* hostHandle, const char* name);
KV_HOST_API int32_t SetParameterValue(void* hostHandle, const char* name, float value, float passThroughA,
                                      double passThroughB);

/* Pointer types for hosts that resolve the exports at run time. */
typedef int32_t (*GetNameFn)(char*, uint8_t);
typedef int32_t (*GetRiloVersionFn)(int32_t*, int32_t*, int32_t*, int32_t*);
typedef int32_t (*SetDefaultParamsFn)(int32_t*, uint8_t*, uint8_t*, uint8_t*, int32_t*, uint8_t*, uint8_t*);
typedef int32_t (*LoadDefaultTickCountFn)(void);
typedef int32_t (*InitializeParameterNamesFn)(void*);
typedef int32_t (*VerifyChecksumFn)(const uint8_t*, uint64_t, int32_t*);
typedef int32_t (*InsertTrackdataFn)(void*, const uint8_t*, void*, float, double);

#if defined(__cplusplus)
}
#endif

#endif /* KESTROVALIN_RILO_PLUGIN_H */
