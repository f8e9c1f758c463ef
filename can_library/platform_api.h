/* The platform calls the library makes: on Windows, our own declarations of
 * the Windows CE target's COREDLL.dll and CEDDK.dll; elsewhere, the host
 * platform layer's declarations. */
#ifndef TELMIRA_CE_PLATFORM_API_H
#define TELMIRA_CE_PLATFORM_API_H

#if defined(_WIN32)
/* The Windows CE target: declarations of our own with CE's calling
 * convention (windows/ce). */
#include "ceddk.h"
#include "coredll.h"
#else
#include "telmira_platform/win32.h"
#endif

#endif
