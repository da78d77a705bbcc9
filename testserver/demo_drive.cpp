/*
 * Fills a FakeDrive with the folders and files of a made-up company. DemoDrive::seed() runs a
 * Seeder, whose methods each build one part of the tree and pass the keys returned by the drive on
 * as parents. File contents are put together from the tables below, the calendar of 2024 and
 * numbers drawn from one Dice with a constant seed. Because all parts share that one sequence,
 * adding, removing or moving a draw changes the contents drawn after it.
 */
#include "testserver/demo_drive.h"

#include "testserver/sample_documents.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

namespace testserver {

namespace {

namespace documents = sample_documents;
using Rows = std::vector<std::vector<std::string>>;
using std::chrono::days;
using std::chrono::sys_days;

constexpr const char* companyName = "Hafenblick Property Management GmbH";

// administration() indexes this table and lastNames directly for 20 members of staff, so both need
// at least 20 entries. The names stay plain ASCII because they also form the email addresses.
constexpr const char* firstNames[] = {"Anna",   "Ben",  "Clara", "David",  "Emma",  "Felix", "Greta",
                                      "Hannes", "Ida",  "Jonas", "Katrin", "Lukas", "Mia",   "Noah",
                                      "Olga",   "Paul", "Rosa",  "Simon",  "Tara",  "Ulrich"};
constexpr const char* lastNames[] = {"Albers",   "Brandt",  "Claasen", "Dietrich", "Engel", "Fischer", "Graf",
                                     "Hoffmann", "Jansen",  "Krüger",  "Lange",    "Meyer", "Neumann", "Otto",
                                     "Peters",   "Richter", "Schulz",  "Thomsen",  "Vogel", "Wolf"};
constexpr const char* roles[] = {"Property manager", "Accountant",        "Caretaker",
                                 "Assistant",        "Technical manager", "Tenant services"};
constexpr const char* properties[] = {
    "Hafenstraße 12, Hamburg", "Lindenweg 4, Bremen",      "Am Markt 7, Lüneburg",
    "Bahnhofstraße 21, Kiel",  "Elbchaussee 140, Hamburg", "Gartenstraße 3, Lübeck",
    "Kirchplatz 9, Stade",     "Mühlenweg 15, Celle",      "Nordring 88, Hannover",
    "Parkallee 2, Bremen",     "Rosenstraße 30, Schwerin", "Schlossstraße 5, Oldenburg",
    "Seestraße 11, Plön",      "Uferweg 6, Husum",         "Wiesenstraße 19, Itzehoe"};
// contractsFolder() takes the partner from the text after the en dash and space, so each entry
// needs that separator. The first entry gets the evidence file, and the welcome text names it by
// its number.
constexpr const char* contracts[] = {"V-2024-001 Cleaning – Nordreinigung GmbH",
                                     "V-2024-002 Caretaker service – Hausmeister Jansen",
                                     "V-2024-003 Elevator maintenance – Lift & Co. KG",
                                     "V-2024-004 Heating maintenance – Wärmetechnik Brandt",
                                     "V-2024-005 Garden care – Grünwerk GmbH",
                                     "V-2024-006 Winter service – Schneefrei Nord",
                                     "V-2024-007 Building insurance – Hanse Versicherung AG",
                                     "V-2024-008 Electricity – Stadtwerke Kiel",
                                     "V-2024-009 Waste disposal – Entsorgung Elbe",
                                     "V-2024-010 Roof repairs – Dachdecker Vogel",
                                     "V-2024-011 Lease – Hafenstraße 12, unit 3",
                                     "V-2024-012 Software – Ormvale subscription"};
constexpr const char* projects[] = {"Riverside renovation",          "Office move 2024",
                                    "Heating replacement Lindenweg", "Tenant portal",
                                    "Roof repairs Hafenstraße",      "Solar panels Parkallee"};
constexpr const char* costCentres[] = {"Administration", "Maintenance", "Cleaning", "Energy",
                                       "Insurance",      "Marketing",   "IT"};
// Needs all twelve entries in calendar order: finance() and marketing() index it by month, counted
// from zero.
constexpr const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};

// A fixed sequence, so that every start makes the same contents.
class Dice {
public:
    // Both ends are included: between(2, 14) takes the remainder by 13, 0 to 12, and adds 2. It
    // needs low <= high. A plain remainder is used since the standard does not fix the results of
    // uniform_int_distribution, while it does fix those of mt19937.
    int between(int low, int high) { return low + int(random_() % unsigned(high - low + 1)); }
    // The array's length is deduced from the argument, so a table can grow without a change here,
    // though this shifts what is picked.
    template <size_t N>
    std::string pick(const char* const (&items)[N]) {
        return items[random_() % N];
    }

private:
    std::mt19937 random_{20240115};
};

// Zero padding makes file names that begin with such a date sort by time: 2024-01-08 comes before
// 2024-10-14.
std::string isoDate(sys_days day) {
    std::chrono::year_month_day date{day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()));
    return text;
}

// Amounts are kept in whole cents to avoid rounding: 1205 gives "12.05 EUR". Expects zero or more,
// as a negative amount would carry its sign into both parts.
std::string euros(int cents) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%02d EUR", cents / 100, cents % 100);
    return text;
}

// Every entry becomes one line; an empty entry makes the blank line that Markdown needs between a
// heading, a paragraph and a list.
std::string markdown(const std::string& title, const std::vector<std::string>& lines) {
    std::string text = "# " + title + "\n\n";
    for (const auto& line : lines) {
        text += line + "\n";
    }
    return text;
}

// Day offsets are added to this date. 2024 is a leap year, so offsets 0 to 365 stay within it.
constexpr sys_days firstOfYear = sys_days(std::chrono::year(2024) / 1 / 1);

// Holds the drive by reference and must not outlive it. The dice belong to the Seeder, so each new
// one starts the sequence again.
class Seeder {
public:
    explicit Seeder(FakeDrive& drive) : drive_(drive) {}

    // The parts do not use each other's folders, but they draw from the same dice, so their order
    // decides which values each part gets.
    void seed() {
        welcome();
        administration();
        contractsFolder();
        finance();
        marketing();
        objectsFolder();
        projectsFolder();
        templates();
    }

private:
    std::string folder(const std::string& parent, const std::string& name) {
        return drive_.addFolder(parent, name);
    }

    // A collection the business application keeps: it cannot be renamed, moved or deleted.
    std::string fixedCollection(const std::string& parent, const std::string& name, const std::string& kind,
                                bool canContain) {
        // The drive identifies items by key, so the settings below and the caller's additions need
        // this return value, not the name.
        std::string key = drive_.addFolder(parent, name);
        drive_.setKind(key, kind);
        drive_.setFixed(key, true);
        // False for the two lists, whose entries are fixed, and true for the single contracts and
        // objects, which take documents. The lists still receive their entries after this call, so
        // seeding relies on addFolder() not applying the setting itself.
        drive_.setCanContain(key, canContain);
        return key;
    }

    std::string file(const std::string& parent, const std::string& name, const std::string& content) {
        return drive_.addFile(parent, name, content);
    }

    // Differs from file() only in the kind, which marks the files kept under a contract or an
    // object.
    std::string document(const std::string& parent, const std::string& name, const std::string& content) {
        std::string key = file(parent, name, content);
        drive_.setKind(key, "document");
        return key;
    }

    // Uses two draws, so a call added anywhere shifts the values that follow.
    std::string person() { return std::string(dice_.pick(firstNames)) + " " + dice_.pick(lastNames); }

    // The text describes rules that other methods set: the fixed lists in fixedCollection(), the
    // evidence in contractsFolder() and the read-only folder in templates(). Change them together.
    void welcome() {
        file(
            FakeDrive::rootKey, "Welcome.txt",
            std::string("Welcome to the drive of the demo system.\n\n") + "It holds the files of " +
                companyName +
                ", a made-up company.\n"
                "- Administration, Finance, Marketing and Projects are plain folders: change what you like.\n"
                "- Contracts and Objects come from the business application: their lists are fixed, each\n"
                "  contract and object takes documents.\n"
                "- Templates is read-only.\n"
                "- The signed contract of V-2024-001 is evidence: the system keeps it and refuses to delete "
                "it.\n"
                "\nEvery start of the demo makes the same files again; nothing is kept.\n");
    }

    void administration() {
        std::string admin = folder(FakeDrive::rootKey, "Administration");
        Rows staff = {{"Name", "Role", "Phone", "Email", "Since"}};
        std::string phoneList = companyName + std::string("\nPhone list\n\n");
        // The count agrees with the "Staff: 20" line that finance() writes into the annual report.
        for (int i = 0; i < 20; ++i) {
            // 7 and 20 share no factor, so the step of 7 uses each last name exactly once: i = 2
            // takes index 14, and i = 3 takes 21 % 20 = 1.
            std::string name = std::string(firstNames[i]) + " " + lastNames[(i * 7) % 20];
            std::string phone = "+49 40 5550 " + std::to_string(100 + i);
            // The row follows the five columns of the header. The running number in the email
            // address keeps it unique even if a first name is repeated.
            staff.push_back({name, dice_.pick(roles), phone,
                             std::string(firstNames[i]) + "." + std::to_string(i + 1) + "@hafenblick.example",
                             std::to_string(dice_.between(2008, 2023))});
            // Pads the name to a column 28 bytes wide. Capping the length at 27 leaves at least
            // one space and keeps the unsigned subtraction from wrapping for longer names.
            phoneList += name + std::string(28 - std::min<size_t>(27, name.size()), ' ') + phone + "\n";
        }
        file(admin, "Staff.csv", documents::csv(staff));
        file(admin, "Phone list.txt", phoneList);
        file(admin, "Holidays 2024.txt",
             "Office closed on public holidays 2024\n\n2024-01-01 New Year\n2024-03-29 Good Friday\n"
             "2024-04-01 Easter Monday\n2024-05-01 Labour Day\n2024-05-09 Ascension Day\n"
             "2024-05-20 Whit Monday\n2024-10-03 Day of German Unity\n2024-10-31 Reformation Day\n"
             "2024-12-25 Christmas Day\n2024-12-26 Boxing Day\n");

        std::string notes = folder(admin, "Meeting notes");
        for (int i = 0; i < 26; ++i) {
            // One meeting every two weeks: i = 0 gives 2024-01-08 and i = 25 gives offset 357,
            // 2024-12-23, so all 26 stay within the year.
            std::string day = isoDate(firstOfYear + days(7 + 14 * i));
            file(notes, day + " Team meeting.md",
                 markdown("Team meeting " + day,
                          {"Chair: " + person(), "", "## Topics", "",
                           "- Open repairs: " + std::to_string(dice_.between(2, 14)),
                           "- Vacant units: " + std::to_string(dice_.between(0, 5)),
                           "- Next inspection: " + dice_.pick(properties), "", "## Tasks", "",
                           "- " + person() + ": call the caretaker about the heating",
                           "- " + person() + ": send the service charge statements"}));
        }

        std::string policies = folder(admin, "Policies");
        const char* policyNames[] = {"Travel policy", "Remote work policy", "Data protection", "IT security",
                                     "Expenses"};
        for (const char* policy : policyNames) {
            file(policies, std::string(policy) + ".md",
                 markdown(policy,
                          {"Valid from 2024-01-01. Owner: " + person() + ".", "",
                           "1. Read this policy once a year.", "2. Ask the office when something is unclear.",
                           "3. Changes are announced in the team meeting."}));
        }
    }

    // The list and each contract are fixed collections, while the documents inside carry no such
    // setting. DemoDrive::contractsFolder is the folder's name and not this method.
    void contractsFolder() {
        std::string list =
            fixedCollection(FakeDrive::rootKey, DemoDrive::contractsFolder, "contracts", false);
        for (const char* contract : contracts) {
            std::string key = fixedCollection(list, contract, "contract", true);
            // The en dash takes three bytes in UTF-8 and the space one, hence 4. Without a
            // separator, find() would return npos, and adding 4 would wrap to 3 and cut the text
            // at the wrong place.
            std::string partner = std::string(contract).substr(std::string(contract).find("– ") + 4);
            // Drawn in whole euros and turned into cents for euros(): 150 becomes 15000, shown as
            // "150.00 EUR".
            int monthly = dice_.between(150, 4800) * 100;
            document(key, "Contract.pdf",
                     documents::pdf(
                         contract, {"Between " + std::string(companyName) + " and " + partner + ".", "",
                                    "Term: 2024-01-01 to 2026-12-31.", "Monthly fee: " + euros(monthly) + ".",
                                    "Notice period: three months to the end of a quarter."}));
            document(key, "Appendix – Scope of services.pdf",
                     documents::pdf("Scope of services",
                                    {partner + " provides the services below.", "",
                                     "1. Regular service as agreed.", "2. Reports after every visit.",
                                     "3. Emergency call-out within 24 hours."}));
            document(key, "Correspondence.txt",
                     "2024-01-10 " + person() + ": draft sent to " + partner + ".\n2024-01-12 " + partner +
                         ": draft accepted.\n");
        }
        // The result is used without a check, which holds because the loop above has just added
        // this contract under the same two names.
        std::string first = drive_.findPath({DemoDrive::contractsFolder, contracts[0]})->key;
        std::string evidence =
            document(first, "Signed contract 2024-01-15.pdf",
                     documents::pdf(contracts[0], {"Signed on 2024-01-15 by both parties.", "",
                                                   "This copy is evidence and is kept unchanged."}));
        // The refusal is tied to this one key, so the contract's other documents are not affected.
        // The drive answers with the given status, code and message.
        drive_.refuseDeletion(evidence, 403, DemoDrive::evidenceCode,
                              "The file is evidence and cannot be deleted.");
    }

    void finance() {
        std::string finance = folder(FakeDrive::rootKey, "Finance");
        // The header starts with one cell and gets the twelve months from the loop, so it matches
        // the 13 cells of each row built below.
        Rows budget = {{"Cost centre"}};
        for (const char* month : months) {
            budget[0].push_back(month);
        }
        Rows centres = {{"Number", "Cost centre", "Owner"}};
        // Numbers rise by 100 for each cost centre: the seven entries get 4100 to 4700.
        int number = 4100;
        for (const char* centre : costCentres) {
            std::vector<std::string> row = {centre};
            for (size_t m = 0; m < std::size(months); ++m) {
                // Amounts are multiples of 100, from 2000 to 40000.
                row.push_back(std::to_string(dice_.between(20, 400) * 100));
            }
            budget.push_back(row);
            centres.push_back({std::to_string(number), centre, person()});
            number += 100;
        }
        file(finance, "Budget 2024.csv", documents::csv(budget));
        file(finance, "Cost centres.csv", documents::csv(centres));
        // The largest revenue is 3000000 * 100 = 300000000 cents, which still fits a 32-bit int.
        file(finance, "Annual report 2023.pdf",
             documents::pdf("Annual report 2023", {companyName, "", "Units managed: 412",
                                                   "Revenue: " + euros(dice_.between(2000000, 3000000) * 100),
                                                   "Staff: 20", "", "A year of steady growth."}));

        std::string invoices = folder(finance, "Invoices 2024");
        for (int i = 1; i <= 96; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "Invoice 2024-%04d.pdf", i);
            // Spreads 96 invoices evenly over the 366 days. Multiplying before dividing keeps the
            // fraction: invoice 2 gets 366 / 96 = 3, so 2024-01-04, and invoice 96 gets 34770 / 96
            // = 362, so 2024-12-28.
            std::string day = isoDate(firstOfYear + days((i - 1) * 366 / 96));
            // The second draw adds odd cents to the whole euros, so that the tax below does not
            // always come out even.
            int net = dice_.between(80, 9000) * 100 + dice_.between(0, 99);
            std::string property = dice_.pick(properties);
            // The title is the file name without the four characters of ".pdf". Each month name
            // covers eight invoices, as 96 / 8 = 12. The tax is cut to whole cents and the total
            // adds the same cut value, so the lines add up: 12345 net gives 2345 tax and 14690 in
            // total.
            file(
                invoices, name,
                documents::pdf(std::string(name, std::strlen(name) - 4),
                               {"Date: " + day, "To: " + person(), "Property: " + property, "",
                                "Service charges, " + std::string(months[(i - 1) / 8]) + ":  " + euros(net),
                                "VAT 19 %:  " + euros(net * 19 / 100),
                                "Total:  " + euros(net + net * 19 / 100), "", "Please pay within 14 days."}));
        }
    }

    void marketing() {
        std::string marketing = folder(FakeDrive::rootKey, "Marketing");
        file(marketing, "Brochure.html",
             documents::html(companyName, {"We look after 412 homes between the Elbe and the Baltic Sea.",
                                           "Caretakers on call day and night, clear statements, one contact.",
                                           "Call us: +49 40 5550 100."}));
        // The estate named here is also in the properties table, so the text fits the folder that
        // objectsFolder() makes for it.
        file(marketing, "Press release 2024-03.md",
             markdown("Hafenblick takes over the Parkallee estate",
                      {"Bremen, 2024-03-04. From April, Hafenblick manages the 36 homes of Parkallee 2.", "",
                       "Contact: " + person() + "."}));
        file(marketing, "Logo.svg",
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"160\" height=\"48\" viewBox=\"0 0 160 48\">\n"
             "<rect width=\"160\" height=\"48\" rx=\"8\" fill=\"#1d2f5c\"/>\n"
             "<path d=\"M12 32 q12 -16 24 0 t24 0\" stroke=\"#8fb0ff\" stroke-width=\"4\" fill=\"none\"/>\n"
             "<text x=\"70\" y=\"30\" font-family=\"sans-serif\" font-size=\"16\" "
             "fill=\"#fff\">Hafenblick</text>\n"
             "</svg>\n");
        std::string newsletters = folder(marketing, "Newsletters");
        for (int m = 0; m < 12; ++m) {
            char name[40];
            // The month is counted from zero for the table but from one in the name, and its two
            // digits keep the files in calendar order.
            std::snprintf(name, sizeof name, "Newsletter 2024-%02d.html", m + 1);
            file(newsletters, name,
                 documents::html(std::string("Tenant newsletter, ") + months[m] + " 2024",
                                 {"News from " + std::string(dice_.pick(properties)) + ".",
                                  "Your contact this month: " + person() + ".",
                                  "Please report repairs through the tenant portal."}));
        }
    }

    // Built like contractsFolder(): a fixed list that takes no additions, holding one fixed
    // collection for each property that does take documents.
    void objectsFolder() {
        std::string list = fixedCollection(FakeDrive::rootKey, DemoDrive::objectsFolder, "objects", false);
        for (const char* property : properties) {
            std::string key = fixedCollection(list, property, "object", true);
            // Drawn once and used by all four documents below, so that they agree: 10 units mean
            // 10 in the certificate, 30 keys in the protocol and 10 rows of meter readings.
            int units = dice_.between(4, 40);
            document(key, "Energy certificate.pdf",
                     documents::pdf(
                         "Energy certificate – " + std::string(property),
                         {"Units: " + std::to_string(units),
                          "Final energy demand: " + std::to_string(dice_.between(60, 220)) + " kWh/(m²·a)",
                          "Valid until 2032-12-31."}));
            // The living space is the number of units times one drawn average: 10 units at 60 give
            // 600 m².
            document(
                key, "Floor plan.pdf",
                documents::pdf("Floor plan – " + std::string(property),
                               {"Floors: " + std::to_string(dice_.between(2, 7)),
                                "Living space: " + std::to_string(units * dice_.between(45, 90)) + " m²"}));
            document(key, "Handover protocol.pdf",
                     documents::pdf("Handover protocol – " + std::string(property),
                                    {"Handed over by " + person() + " to " + person() + ".",
                                     "Keys: " + std::to_string(units * 3), "Defects: none"}));
            Rows meters = {{"Unit", "Meter", "2024-01-01", "2024-12-31"}};
            for (int unit = 1; unit <= units; ++unit) {
                int start = dice_.between(1000, 90000);
                // Meter numbers differ within an object since they rise by 37 per unit: W-10037,
                // W-10074 and so on. The reading at the end of the year adds at least 800 to the
                // first, so it is always the higher one.
                meters.push_back({std::to_string(unit), "W-" + std::to_string(10000 + unit * 37),
                                  std::to_string(start), std::to_string(start + dice_.between(800, 4000))});
            }
            document(key, "Meter readings 2024.csv", documents::csv(meters));
        }
    }

    // Plain folders and files without any setting, in contrast to the contracts and objects.
    void projectsFolder() {
        std::string list = folder(FakeDrive::rootKey, "Projects");
        for (const char* project : projects) {
            std::string key = folder(list, project);
            // Kept in a variable because the plan, the contacts and all minutes must name the same
            // lead; calling person() again would draw someone else.
            std::string lead = person();
            file(key, "Plan.md",
                 markdown(project,
                          {"Lead: " + lead, "", "## Goal", "", "Done by the end of 2024, within budget.", "",
                           "## Steps", "", "1. Survey", "2. Offers", "3. Work", "4. Acceptance"}));
            Rows tasks = {{"Task", "Owner", "Due", "Done"}};
            const char* taskNames[] = {"Survey",         "Ask for offers", "Choose contractor",
                                       "Inform tenants", "Start work",     "Acceptance"};
            // The bound must match the number of task names. Due dates lie 45 days apart, from
            // 2024-01-31 at offset 30 to 2024-09-12 at offset 255.
            for (int t = 0; t < 6; ++t) {
                tasks.push_back({taskNames[t], person(), isoDate(firstOfYear + days(30 + 45 * t)),
                                 dice_.between(0, 1) == 1 ? "yes" : "no"});
            }
            file(key, "Tasks.csv", documents::csv(tasks));
            Rows costs = {{"Item", "Planned", "Spent"}};
            for (const char* item : {"Planning", "Material", "Labour", "Reserve"}) {
                int planned = dice_.between(10, 300) * 100;
                // The spent amount is a drawn percentage of the planned one, and above 100 it
                // shows an item over budget: 5000 planned at 110 percent gives 5500.
                costs.push_back(
                    {item, std::to_string(planned), std::to_string(planned * dice_.between(0, 110) / 100)});
            }
            file(key, "Budget.csv", documents::csv(costs));
            file(key, "Contacts.txt",
                 "Lead: " + lead + "\nContractor: " + person() + "\nTenants' council: " + person() + "\n");
            for (int m = 0; m < 6; ++m) {
                // 56 days are the eight weeks that the minutes announce for the next meeting. The
                // dates run from 2024-01-21 to 2024-10-27.
                std::string day = isoDate(firstOfYear + days(20 + 56 * m));
                file(key, "Minutes " + day + ".md",
                     markdown(std::string(project) + ", " + day,
                              {"Present: " + lead + ", " + person() + ", " + person(), "",
                               "- Progress: " + std::to_string(dice_.between(5, 100)) + " %",
                               "- Next meeting in eight weeks."}));
            }
        }
    }

    void templates() {
        std::string key = folder(FakeDrive::rootKey, DemoDrive::fixedFolder);
        // The folder is closed before its files are added below, so this relies on addFile() not
        // applying these settings itself.
        drive_.setFixed(key, true);
        drive_.setReadOnly(key, true);
        drive_.setCanContain(key, false);
        const char* names[] = {"Letter",          "Invoice", "Lease agreement", "Handover protocol",
                               "Meeting minutes", "Offer"};
        for (const char* name : names) {
            // The names in double braces are plain text in the file; nothing here replaces them.
            std::string templateKey =
                file(key, std::string(name) + ".md",
                     markdown(name, {std::string(companyName), "", "{{date}}", "", "{{recipient}}", "",
                                     "{{text}}", "", "Kind regards,", "{{sender}}"}));
            // The settings are made on each file as well as on the folder, so that the files do
            // not depend on the drive passing them down.
            drive_.setFixed(templateKey, true);
            drive_.setReadOnly(templateKey, true);
        }
    }

    FakeDrive& drive_;
    Dice dice_;
};

} // namespace

// The temporary Seeder brings fresh dice, so each call draws the same values from the start.
void DemoDrive::seed(FakeDrive& drive) {
    Seeder(drive).seed();
}

} // namespace testserver
