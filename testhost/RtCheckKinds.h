/* The kinds the real-time check counts, shared by the C interposer and the C++
 * side (same order as vorn::host::rt::Kind). */
#ifndef VORN_RT_CHECK_KINDS_H
#define VORN_RT_CHECK_KINDS_H

#ifdef __cplusplus
extern "C" {
#endif

enum
{
    VORN_RT_Malloc,
    VORN_RT_Free,
    VORN_RT_New,
    VORN_RT_Delete,
    VORN_RT_Mutex,
    VORN_RT_CondVar,
    VORN_RT_FileIo,
    VORN_RT_Sleep,
    VORN_RT_Process,
    VORN_RT_Thread,
    VORN_RT_Log
};

void vorn_rt_note(int kind, const char* function, void* caller);

#ifdef __cplusplus
}
#endif

#endif
