#pragma once

#include "EDeklaracje/TSignDataEDeklaracje.h"

// The module's certificate picker: the Qt window TCertList_Form, shown modally over the active
// window; true when the user chose a certificate.
bool ShowQtCertificatePicker(TSignDataEDeklaracje& signer);
