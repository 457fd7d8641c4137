/*
 * Kernel services: the fixed-width aliases every family uses, the kernel
 * handles, the queue message and the status codes.
 *
 * Offsets in the comments are those of the module (32-bit ARM, AAPCS,
 * enumerations in the smallest of 1, 2 or 4 bytes, plain char unsigned).
 */
#ifndef KAVRON_OS_H
#define KAVRON_OS_H

#include "enum_width.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char UINT8;
typedef unsigned short UINT16;
typedef unsigned int UINT32;
typedef unsigned char BOOL;
typedef char INT8; /* plain char: unsigned on the module, 0 to 255 */
typedef short INT16;
typedef int INT32;

/* Opaque handles owned by the platform. The *Create services take the
 * address of one; the application only passes them back. */
typedef void *kTaskRef;
typedef void *kSemaRef;
typedef void *kMutexRef;
typedef void *kMsgQRef;
typedef void *kTimerRef;
typedef void *kFlagRef;

/* The message that queues carry: 16 bytes. */
struct kav_msg_cell {
    UINT32 msg_id; /*  0 */
    int arg1;      /*  4 */
    int arg2;      /*  8 */
    void *arg3;    /* 12 */
};
typedef struct kav_msg_cell KAV_MSG_T;

/* 1 byte on the module. */
typedef enum KAVRON_PACKED {
    KV_TASK_READY = 0,
    KV_TASK_COMPLETED = 1,
    KV_TASK_TERMINATED = 2,
    KV_TASK_SUSPENDED = 3,
    KV_TASK_SLEEP = 4,
    KV_TASK_QUEUE_SUSP = 5,
    KV_TASK_SEMAPHORE_SUSP = 6,
    KV_TASK_EVENT_FLAG = 7,
    KV_TASK_BLOCK_MEMORY = 8,
    KV_TASK_MUTEX_SUSP = 9,
    KV_TASK_STATE_UNKNOWN = 10
} KV_TASK_STATE;

/* 36 bytes. */
typedef struct {
    char *task_name;                  /*  0 */
    unsigned int task_priority;       /*  4 */
    unsigned long task_stack_def_val; /*  8 */
    KV_TASK_STATE task_state;         /* 12 */
    unsigned long task_stack_ptr;     /* 16 */
    unsigned long task_stack_start;   /* 20 */
    unsigned long task_stack_end;     /* 24 */
    unsigned long task_stack_size;    /* 28 */
    unsigned long task_run_count;     /* 32 */
} kTaskInfo;

/* 8 bytes. */
typedef struct {
    UINT32 status;      /* 0 */
    UINT32 expirations; /* 4 */
} kTimerStatus;

/* 8 bytes. */
typedef struct {
    int tv_sec;  /* 0 */
    int tv_usec; /* 4 */
} kTimeval;

/* Result of most kernel services: 1 byte on the module. */
typedef enum KAVRON_PACKED {
    KV_SUCCESS = 0,
    KV_FAIL = 1,
    KV_TIMEOUT = 2,
    KV_NO_RESOURCES = 3,
    KV_INVALID_POINTER = 4,
    KV_INVALID_REF = 5,
    KV_INVALID_DELETE = 6,
    KV_INVALID_PTR = 7,
    KV_INVALID_MEMORY = 8,
    KV_INVALID_SIZE = 9,
    KV_INVALID_MODE = 10,
    KV_INVALID_PRIORITY = 11,
    KV_UNAVAILABLE = 12,
    KV_POOL_EMPTY = 13,
    KV_QUEUE_FULL = 14,
    KV_QUEUE_EMPTY = 15,
    KV_NO_MEMORY = 16,
    KV_DELETED = 17,
    KV_SEM_DELETED = 18,
    KV_MUTEX_DELETED = 19,
    KV_MSGQ_DELETED = 20,
    KV_MBOX_DELETED = 21,
    KV_FLAG_DELETED = 22,
    KV_INVALID_VECTOR = 23,
    KV_NO_TASKS = 24,
    KV_NO_FLAGS = 25,
    KV_NO_SEMAPHORES = 26,
    KV_NO_MUTEXES = 27,
    KV_NO_QUEUES = 28,
    KV_NO_MBOXES = 29,
    KV_NO_TIMERS = 30,
    KV_NO_MEM_POOLS = 31,
    KV_NO_INTERRUPTS = 32,
    KV_FLAG_NOT_PRESENT = 33,
    KV_UNSUPPORTED = 34,
    KV_NO_MEM_CELLS = 35,
    KV_DUPLICATE_NAME = 36,
    KV_INVALID_PARM = 37
} KV_STATUS;

#ifdef __cplusplus
}
#endif

#endif /* KAVRON_OS_H */
