/*
 * Hands the signer to the Qt certificate list form and returns its answer.
 */
#include "module/UCertificatePicker.h"

#include "EDeklaracje/UCertList_Form.h"

bool ShowQtCertificatePicker(TSignDataEDeklaracje& signer) { return ShowCertListForm(signer); }
