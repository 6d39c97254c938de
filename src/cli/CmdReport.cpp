// quillo-cli report: the table report of a group or a single channel over a period, written as
// the report view's "Export..." writes it (CSV or TXT, RepOptions unless --options is given), or
// printed to a PDF file as the report view prints the table or, with --graph, the graph.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CliCommon.h"
#include "CmdReportPdf.h"
#include "archive/ArchiveSites.h"
#include "core/DateTime.h"
#include "core/Event.h"
#include "core/Numbers.h"
#include "core/Tr.h"
#include "reports/ReportExport.h"
#include "reports/ReportGen.h"

namespace quillo::cli {
namespace {

struct ReportOptions {
    std::string group;
    std::string channel;
    std::string from, to;
    std::string format = "csv";
    std::string options;
    std::string output;
    std::string source = "local";
    std::string site;
    bool graph = false;
};

int RunReport(Session& s, const ReportOptions& o) {
    // The report's progress lines must not mix into the report itself.
    CliLogSink::OrdinaryLinesToStderr();
    const std::optional<TDateTime> from = TextToDateTime(o.from);
    const std::optional<TDateTime> to = TextToDateTime(o.to);
    if (!from || !to) {
        Fail(trf("\"%s\" is not a time; write \"yyyy-mm-dd hh:nn:ss\".", (!from ? o.from : o.to).c_str()));
        return kExitUsage;
    }
    if (*from > *to) {
        Fail(trf("The period starts (%s) after it ends (%s).", o.from.c_str(), o.to.c_str()));
        return kExitUsage;
    }
    std::int32_t optionValue = 0;
    if (!o.options.empty() && (!ParseInt32(o.options, optionValue) || optionValue < 0)) {
        Fail(trf("\"%s\" is not a number of report options.", o.options.c_str()));
        return kExitUsage;
    }
    std::string error;
    // Refused before anything is made: an export over the archive would destroy it.
    if (!o.output.empty() && CheckExportTarget(o.output, s.Options().dataDir, error) != 0) {
        Fail(error);
        return kExitFailure;
    }
    if (!o.site.empty() && o.source != "archive") {
        Fail(tr("--site needs --source archive."));
        return kExitUsage;
    }
    if (s.Open(false) < 0) return kExitFailure;
    TMainDBParamsV4& local = s.Bundle();
    // From the central archive: the site's forwarded configuration, its records read from the server.
    std::unique_ptr<archive::TSiteCopy> site;
    TRecordSource source;
    if (o.source == "archive") {
        site = archive::OpenSiteCopy(local, o.site, error);
        if (!site) {
            Fail(error);
            return kExitFailure;
        }
        source = [&site] { return site->NewReader(); };
    }
    TMainDBParamsV4& bundle = site ? site->Bundle() : local;

    int kind = kReportGroup;
    TGroup* group = nullptr;
    TInUnitV4* channel = nullptr;
    if (!o.group.empty()) {
        group = bundle.Groups().FindByName(o.group);
        if (!group) {
            Fail(trf("There is no group %s.", o.group.c_str()));
            return kExitFailure;
        }
    } else {
        kind = kReportChannel;
        std::int32_t id = 0;
        if (!ParseIdentifier(o.channel, id)) {
            Fail(trf("\"%s\" is not a channel identifier.", o.channel.c_str()));
            return kExitUsage;
        }
        // A removed logger's channel too: its records stay reportable.
        channel = bundle.Units().FindInputById(id, true);
        if (!channel) {
            Fail(trf("There is no channel %d.", id));
            return kExitFailure;
        }
    }
    if (o.format == "pdf") {
        const TPdfReportRequest request{kind, group, channel, *from, *to, o.graph, o.output};
        if (PrintReportPdf(bundle, request, error, source) != 0) {
            Fail(trf("Cannot write the report: %s", error.c_str()));
            return kExitFailure;
        }
        return kExitOk;
    }
    const std::uint32_t options =
        o.options.empty() ? bundle.Params().RepOptions.load() : static_cast<std::uint32_t>(optionValue);
    const TExportType type = o.format == "txt" ? TExportType::Txt : TExportType::Csv;

    std::string resultFile;
    std::vector<std::string> unreadFiles;
    {
        Event done(Event::Mode::ManualReset);  // outlives the generator, which sets it
        TReportGenDB generator(bundle, source);
        if (!generator.Request(kind, channel, &done, *from, *to, group)) {
            Fail(tr("The report could not be started."));
            return kExitFailure;
        }
        done.Wait();
        resultFile = generator.ResultFileName();
        unreadFiles = generator.UnreadFiles();  // each named on standard error by its alarm entry
    }
    if (resultFile.empty()) {
        Fail(tr("The report could not be made."));
        return kExitFailure;
    }
    TmeasMemStream table(&bundle);
    const bool opened = table.OpenFile(resultFile);
    std::remove(resultFile.c_str());  // the open file stays readable until it is closed
    if (!opened) {
        Fail(trf("Cannot read the report file %s: %s", resultFile.c_str(), table.LastError().c_str()));
        return kExitFailure;
    }
    TNumberFormat format;
    format.decimalSeparator = UserDecimalSeparator();
    const int r = o.output.empty()
                      ? WriteTableExport(table, stdout, type, options, format, error)
                      : ExportTableToFile(table, o.output, local.DataDir(), type, options, format, error);
    if (r != 0) {
        Fail(trf("Cannot write the report: %s", error.c_str()));
        return kExitFailure;
    }
    // What could be read is written all the same, as the report view shows it; the run fails,
    // so that no script takes a report without those months for a whole one.
    return unreadFiles.empty() ? kExitOk : kExitFailure;
}

}  // namespace

void AddReportCommands(CLI::App& app) {
    static ReportOptions o;  // option values must outlive parsing: the action runs afterwards
    auto* report = app.add_subcommand("report", tr("Write the table report of a group or a channel (CSV or "
                                                   "TXT), or print it or its graph to a PDF file"));
    auto* group = report->add_option("--group", o.group, tr("Group name"));
    auto* channel = report->add_option("--channel", o.channel, tr("Channel identifier (IDLogDev)"));
    group->excludes(channel);
    report->add_option("--from", o.from, tr("Start of the period, \"yyyy-mm-dd hh:nn:ss\""))->required();
    report->add_option("--to", o.to, tr("End of the period, \"yyyy-mm-dd hh:nn:ss\""))->required();
    report->add_option("--format", o.format, tr("csv, txt or pdf (printed as the report view prints it)"))
        ->check(CLI::IsMember({"csv", "txt", "pdf"}));
    report->add_flag("--graph", o.graph, tr("With --format pdf: print the graph instead of the table"));
    report->add_option("--options", o.options,
                       tr("Report options (bits of RepOptions); default: the stored value"));
    report->add_option("--source", o.source, tr("local (this data directory's month files) or archive"))
        ->check(CLI::IsMember({"local", "archive"}));
    report->add_option("--site", o.site,
                       tr("With --source archive: the site whose records to report; default: this data "
                          "directory's own"));
    report->add_option("-o", o.output, tr("Output file; default: standard output (a PDF needs one)"));
    OnCommand(report, [](Session& s) {
        if (o.group.empty() == o.channel.empty()) {
            Fail(tr("Give either --group or --channel."));
            return kExitUsage;
        }
        if (o.format == "pdf" && o.output.empty()) {
            Fail(tr("A PDF report needs an output file (-o)."));
            return kExitUsage;
        }
        if (o.graph && o.format != "pdf") {
            Fail(tr("--graph needs --format pdf."));
            return kExitUsage;
        }
        return RunReport(s, o);
    });
}

}  // namespace quillo::cli
