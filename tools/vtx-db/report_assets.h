// The style sheet and the script of the report page, kept apart from the
// code that writes the page.
#pragma once

namespace vtx::tools {

extern const char* const kReportStyle;
// Reads the JSON of the element "report-data" and draws the page for the
// address's #fragment: "" the device table, "#device/ID" a device,
// "#users", "#events".  Every text is set as text, never as markup.
extern const char* const kReportScript;

}  // namespace vtx::tools
