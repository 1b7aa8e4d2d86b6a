#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

// An error left by a failed signing or gateway request: an id and the text shown to the user.
// Held through IErrorPtr; the count of holders is atomic, so an error may be made on a send thread
// and released on the window thread.
class IError {
 public:
  virtual ~IError() = default;
  virtual int32_t GetId() const = 0;
  virtual std::string GetText() const = 0;
};

using IErrorPtr = std::shared_ptr<const IError>;

// The signer: the certificate stores, the list of certificates that can sign, the selection of one
// of them, texts and dates of the selected certificate, and signing with it. Held through
// IPodpisElektronicznyPtr and used on the thread that created it. Texts are UTF-8.
//
// Operations 9 to 17 read the selected certificate; without one they give empty texts, false and
// the date 0.
class IPodpisElektroniczny {
 public:
  virtual ~IPodpisElektroniczny() = default;

  // 1. Selects the certificate at a position of the certificate list; a position outside the list
  // selects none. Throws when the store of the certificate cannot be opened or no longer holds the
  // certificate that was listed there.
  virtual void SetListaCertyfikatowIndex(int32_t Value) = 0;
  // 2. The selected position; -1 when none.
  virtual int32_t GetListaCertyfikatowIndex() = 0;
  // 3. Caption of a store entry; throws std::out_of_range outside the store list.
  virtual std::string GetMagazynCertyfikatow(int32_t index) = 0;
  // 4. Caption of a certificate entry with its validity notes; throws std::out_of_range outside
  // the certificate list.
  virtual std::string GetNazwaCertyfikatu(int32_t index) = 0;
  // 5. Number of store entries.
  virtual int32_t MagazynyCertyfikatowCount() = 0;
  // 6. The comma list of store names last set.
  virtual std::string GetListaMagazynCertyfikatowName() = 0;
  // 7. Rebuilds the certificate list from the stores that the comma list names (every store when
  // it is empty) and selects none.
  virtual void SetListaMagazynCertyfikatowName(const std::string& Value) = 0;
  // 8. Number of certificate entries.
  virtual int32_t CertyfikatyCount() = 0;
  // 9. The issuer's common name.
  virtual std::string getIssuerCM() = 0;
  // 10. The subject description: one "label = value" line with CR LF per field present.
  virtual std::string getSubject() = 0;
  // 11. The issuer description, in the same form.
  virtual std::string getIssuer() = 0;
  // 12. The issuer's common name, or its organization when the common name is empty.
  virtual std::string getIssuerName() = 0;
  // 13. True when the store holds the certificate's private key.
  virtual bool sprKluczPrywatny() = 0;
  // 14, 15. The validity period (seconds since the epoch, UTC).
  virtual std::time_t sprDateFrom() = 0;
  virtual std::time_t sprDateTo() = 0;
  // 16. The qualified-certificate test.
  virtual bool isQualified() = 0;
  // 17. The friendly name the store keeps for the certificate.
  virtual std::string FriendlyName() = 0;
  // 18. Signs binary data (the bytes themselves) as XAdES; the data travel Base64-encoded inside
  // the signature. Returns the signature document with its UTF-8 BOM. Throws on failure.
  virtual std::string PodpiszBase64(const std::string& Base64) = 0;
  // 19. Signs an XML document as enveloping XAdES; returns the signature document without a BOM.
  // Throws on failure.
  virtual std::string PodpiszXML(const std::string& XML) = 0;
  // 20. The same for a zero-terminated text into the caller's buffer of Size bytes: true when the
  // signed text with its terminating zero was copied. Never throws; the message of a failure is
  // kept for GetLastErrorText.
  virtual bool PodpiszXML(const char* XML, char* SignedXML, int32_t Size) = 0;
  // 21. The message of the last failure that the buffer form caught; empty when none.
  virtual std::string GetLastErrorText() = 0;
};

using IPodpisElektronicznyPtr = std::shared_ptr<IPodpisElektroniczny>;
