/* The exported functions of Dorvane.dll, the sending module.
 *
 * Texts are zero-terminated 8-bit strings. A null text counts as an empty one, except in
 * RemoveXML, where null means every declaration. Texts handed back through "out" arguments stay
 * owned by the module: the caller never frees them, and each stays valid until its declaration is
 * removed, the field behind it is rewritten (sending, a refreshing GetStatus) or, for the buffers
 * of GetStatus and ExtractDaneAutoryzujace, the same function is called again.
 *
 * LongBool results are 0 (false) or -1 (true); WordBool results are 0 or 65535. A window handle
 * is an X11 window id, 0 for none. No function lets an exception reach the caller: a failure that
 * nothing foresees makes it return false.
 */
#ifndef DORVANE_H
#define DORVANE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Called on the host's thread while the wizard sends, when a declaration's status changed and
 * its reference number is known. Both texts are valid only during the call. */
typedef void (*TChangeStatusEvent)(const char* RefIdTemp, const char* RefId);

int32_t AddXML(const char* XML, const char* Title, const char** RefId);
int32_t AddXML2(const char* XML, const char* RefId, int32_t Status, const char* Title, const char** RefIdOut);
int32_t RemoveXML(const char* RefId);
int32_t ShowWizard(uint32_t Reserved1, uint32_t ParentWnd, const char* XML, uint32_t Reserved2,
                   const char** RefId, const char** StatusTxt, int32_t Test);
int32_t ShowWizardNew(uint32_t Reserved, uint32_t ParentWnd, int32_t Test, uint32_t SWNParam,
                      TChangeStatusEvent OnChangeStatus);
int32_t GetStatus(const char* RefId, const char** RefIdOut, int32_t* Status, const char** StatusTxt,
                  const char** UPO, int32_t Test, int32_t Refresh, const char** ErrorText);
uint16_t SetEngineMode(uint32_t Mode);
uint16_t TestEngineMode(uint32_t Mode, uint32_t WithoutAuthData, uint32_t ParentWnd);
int32_t ExtractDaneAutoryzujace(const char* XML, const char** XMLOut, const char** AuthData);

#ifdef __cplusplus
}
#endif

#endif
