// Turning record files into the JSON texts that the logging component takes.
#pragma once

#include <string>
#include <vector>

#include "common/xmldoc.h"

namespace beaconry {

// Fills the list with the full names of the entries of the mask's folder that match the
// mask ("…/LKLOG/*.xml"; "*" and "?" without regard to case) and are no folders, in name
// order. The list is empty when the folder does not exist.
void ListFiles(std::vector<std::string>& list, const std::string& pathWithMask);

// The JSON text handed over for a record file, built member by member: each user record
// ("Data") as an object of texts in the member order "FProductVer", "FAdditionalInfo",
// "FOperationDays", "FAccountUser", "FAccountName", "FLKUser", "FProductRegNO", "FProductID";
// "FOperationDays" always an array of {"FOperationDay", "FFunctions"} and "FFunctions" always
// an array of {"FFunctionKey", "FOperationCount"}; one record gives that object, any other
// number of records an array of them. No white space; texts are escaped as JSON requires.
std::string RecordJson(const common::TXmlDocument& document);

}  // namespace beaconry
