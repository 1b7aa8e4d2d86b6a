#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "EDeklaracje/TSendDataEDeklaracje.h"
#include "module/Dorvane.h"
#include "module/UXMLData.h"

// The module's state and the operations behind its exported functions. The exports in
// DorvaneExports.cpp only turn C arguments into these calls and catch every failure.

// The one declaration list of the module.
TXMLDataList& DeclarationList();

// The declaration that GetStatus uses for a reference number outside the list; null until needed.
TXMLData* SpareXMLData();

// Frees the spare declaration, the list's declarations and the module-wide texts (tests).
void ResetModuleState();

// Frees the module's state with all it holds, once, when the module is unloaded; nothing of the
// module may be called afterwards. A process that ends without unloading the module never frees it.
void FreeModuleState();

// Makes OwnerWindow (a window of the module, or the host's window id) the owner of Window, so that
// the window stays above it; ignored for 0 and where the display knows no such owner.
void SetOwnerWindow(uint32_t Window, uint32_t OwnerWindow);

bool AddXMLCore(const char* XML, const char* RefId, int32_t Status, const char* Title, const char** RefIdOut);
bool RemoveXMLCore(const char* RefId);
// ShowWizardNew: the wizard over DeclarationList, modally on this thread; true when it closes with
// the OK result. False without a display, and while another wizard is open.
bool ShowWizardNewCore(uint32_t Reserved, uint32_t ParentWnd, bool Test, uint16_t SWNParam,
                       TChangeStatusEvent OnChangeStatus);
bool ShowWizardCore(uint32_t Reserved1, uint32_t ParentWnd, const char* XML, const char** RefId,
                    const char** StatusTxt, bool Test);
bool GetStatusCore(const char* RefId, const char** RefIdOut, int32_t* Status, const char** StatusTxt,
                   const char** UPO, bool Test, bool Refresh, const char** ErrorText);
bool TestEngineModeCore(uint8_t Mode, bool WithoutAuthData, uint32_t ParentWnd);
bool ExtractDaneAutoryzujaceCore(const char* XML, const char** XMLOut, const char** AuthData);

// Asks the gateway for the declaration's status and UPO and records the answer in it; false when
// the query failed. An answer of kStatusNoDocument makes it ask the other service once; when
// that second query fails, the first answer stays. Used by a refreshing GetStatus; poster is the transport.
bool RefreshStatusFromGateway(TXMLData& data, bool test, const TSoapPoster& poster = PostSoapRequest);
