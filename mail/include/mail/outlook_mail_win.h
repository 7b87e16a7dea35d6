// SPDX-License-Identifier: MIT
#pragma once
// A new Outlook mail made on an existing Outlook.Application object: CreateItem(0), Subject,
// Body, Attachments.Add(path), Display(false). Apart from creating the object, so that tests can
// hand in one of their own. Throws with the failing step and its reason.
#include <windows.h>

#include <oaidl.h>

#include <filesystem>
#include <string>

namespace parvelo::mail {

void compose_outlook_mail(IDispatch& outlook, const std::string& subject, const std::string& body,
                          const std::filesystem::path& attachment);

}  // namespace parvelo::mail
