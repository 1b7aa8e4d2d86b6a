#pragma once

#include <string>

#include "EDeklaracje/UCertList.h"

// The signing component of one signing run: the certificate list of the stores "My" and
// "TrustedPeople" with the line the user chose in CertIndex, and Sign, through which the
// certificate steps sign a declaration or its ZIP form.
class TSignDataEDeklaracje : public TCertList {
 public:
  using TCertList::TCertList;

  // Signs DataToBeSigned (its ZIP form with ZIP) with the certificate of CertIndex. On failure
  // LastError holds an error of id 1 naming the certificate and the reason. A CertIndex outside
  // the list and an empty text are misuse and raise std::logic_error.
  bool Sign(const std::string& DataToBeSigned, bool ZIP, std::string& SignedData);
};
