// SPDX-License-Identifier: MIT
// A command's arguments, parsed by QCommandLineParser from the command's table row.
#include "cli_p.h"

#include <QtCore/QCommandLineParser>

#include <algorithm>

namespace kvt::cli {

namespace {

// Turns a command's table row into QCommandLineParser options, parses the words after the command
// with them and keeps either the result or one usage error. parseArguments does the work for both
// users: ArgParser prints the error in its constructor and then hands out values, while
// checkArguments only says whether the line is accepted and whether help was asked for. When the
// parser refuses the line, parseError looks the words up in the row again to find a more exact
// message. ArgParser's calls share `status`: once it is not Ok, later calls return false.
const Option *findOption(const Command &cmd, const QString &name)
{
    for (const Option &o : cmd.options) {
        if (name == QLatin1String(o.name))
            return &o;
    }
    return nullptr;
}

// Why QCommandLineParser refused the arguments, said as this program says it.
QString parseError(const Command &cmd, const QStringList &args, const QCommandLineParser &p)
{
    const QStringList unknown = p.unknownOptionNames();
    if (!unknown.isEmpty()) {
        QStringList known;
        for (const Option &o : cmd.options)
            known << optionWord(QLatin1String(o.name));
        const QString word = optionWord(unknown.first());
        const QString near = nearestWords(word, known);
        return QStringLiteral("unknown option '%1'").arg(word)
               + (near.isEmpty() ? QString() : QStringLiteral("; did you mean %1?").arg(near));
    }
    for (int i = 0; i < args.size() && args.at(i) != QLatin1String("--"); ++i) {
        const QString &a = args.at(i);
        if (!a.startsWith(QLatin1String("--")))
            continue;
        const auto eq = a.indexOf(QLatin1Char('='));
        // Without '=' the length -1 takes the rest of the word; with it, "--icon=a.ico" has eq 6,
        // so mid(2, 4) gives "icon".
        const Option *o = findOption(cmd, a.mid(2, eq < 0 ? -1 : eq - 2));
        if (o && eq >= 0 && !o->valueName)
            return QStringLiteral("--%1 takes no value").arg(QLatin1String(o->name));
        // Only the last word can lack its value, since otherwise the parser takes the next word as
        // the value.
        if (o && eq < 0 && o->valueName && i + 1 == args.size())
            return QStringLiteral("--%1 needs a value").arg(QLatin1String(o->name));
    }
    return p.errorText().trimmed();
}

// Counts the single-letter insertions, deletions and replacements between two words, keeping one
// row of the usual table. `diagonal` holds the value row[j - 1] had before this pass overwrote it.
// For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1, so the distance is 1.
int editDistance(const QString &a, const QString &b)
{
    std::vector<int> row(size_t(b.size()) + 1);
    for (size_t j = 0; j < row.size(); ++j)
        row[j] = int(j);
    for (int i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            const int above = row[size_t(j)];
            row[size_t(j)] = std::min({above + 1, row[size_t(j) - 1] + 1,
                                       diagonal + (a.at(i - 1) == b.at(j - 1) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row.back();
}

} // namespace

QString optionWord(const QString &name)
{
    return (name.size() == 1 ? QLatin1String("-") : QLatin1String("--")) + name;
}

QString nearestWords(const QString &word, const QStringList &candidates)
{
    int best = 3; // farther than two edits is no typo
    QStringList nearest;
    for (const QString &c : candidates) {
        // A command's start ("ext" for "extract-icon") counts as near too.
        const int d = word.size() >= 2 && c.startsWith(word) ? 1 : editDistance(word, c);
        if (d < best) {
            best = d;
            nearest.clear();
        }
        if (d == best)
            nearest << QLatin1Char('\'') + c + QLatin1Char('\'');
    }
    return nearest.join(QLatin1String(" or "));
}

struct ArgParser::Private
{
    QCommandLineParser parser;
    QString error; // the usage error, when the arguments were refused
    bool help = false;
};

// Parses `args` by the command's options into d; false and d->error when they are refused.
static bool parseArguments(const Command &cmd, const QStringList &args, ArgParser::Private *d)
{
    QCommandLineParser &p = d->parser;
    p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    for (const Option &o : cmd.options) {
        QCommandLineOption option(QString::fromLatin1(o.name));
        if (o.valueName)
            option.setValueName(QString::fromLatin1(o.valueName));
        p.addOption(option);
    }
    // Help is not in the command's row, so findOption and the suggestions do not know it.
    p.addOption(QCommandLineOption(QStringList {QStringLiteral("h"), QStringLiteral("help")}));
    if (!p.parse(QStringList {QStringLiteral("kvt-appinfo")} + args)) {
        d->error = parseError(cmd, args, p);
        return false;
    }
    d->help = p.isSet(QStringLiteral("help"));
    // Help wins over the checks below, so it can be asked for without the required options; an
    // unknown option was already refused above.
    if (d->help)
        return true;
    for (const Option &o : cmd.options) {
        const QString name = QString::fromLatin1(o.name);
        if ((o.kind == Option::Once || o.kind == Option::Required) && p.values(name).size() > 1) {
            d->error = QStringLiteral("--%1 may be given only once").arg(name);
            return false;
        }
        if (o.kind == Option::Required && !p.isSet(name)) {
            d->error = QStringLiteral("--%1 is required").arg(name);
            return false;
        }
    }
    return true;
}

ArgParser::ArgParser(Context &ctx, const Command &cmd, const QStringList &args)
    : d(new Private)
{
    if (!parseArguments(cmd, args, d.get()))
        status = usageError(ctx, cmd, d->error);
    m_ctx = &ctx;
    m_cmd = &cmd;
}

// Defined here because unique_ptr needs the complete Private to delete it, and the header only
// declares it.
ArgParser::~ArgParser() = default;

// False can also mean a refused command line, so callers must learn of that from `status` or
// another call.
bool ArgParser::flag(const QString &name)
{
    return status == Ok && d->parser.isSet(name.mid(2));
}

bool ArgParser::option(const QString &name, QString *value)
{
    if (status != Ok)
        return false;
    if (d->parser.isSet(name.mid(2)))
        *value = d->parser.value(name.mid(2));
    return true;
}

bool ArgParser::values(const QString &name, QStringList *values)
{
    if (status != Ok)
        return false;
    *values = d->parser.values(name.mid(2));
    return true;
}

// When the count is wrong, the usage error is printed here and `out` stays untouched. With max 1
// and operands a, b, c, at(1) names "b", the first one too many.
bool ArgParser::positionals(int min, int max, QStringList *out)
{
    if (status != Ok)
        return false;
    const QStringList operands = d->parser.positionalArguments();
    if (operands.size() < min) {
        status = usageError(*m_ctx, *m_cmd, QStringLiteral("missing argument"));
        return false;
    }
    if (operands.size() > max) {
        status = usageError(*m_ctx, *m_cmd,
                            QStringLiteral("too many arguments (from '%1')").arg(operands.at(max)));
        return false;
    }
    *out = operands;
    return true;
}

int flagAndOperands(Context &ctx, const char *command, const char *flag, int min, int max,
                    const QStringList &args, bool *on, QStringList *operands)
{
    ArgParser p {ctx, self(command), args};
    if (flag)
        *on = p.flag(QLatin1String(flag));
    p.positionals(min, max, operands);
    return p.status;
}

int showOperand(Context &ctx, const char *command, const QStringList &args,
                int (*print)(Context &ctx, const QString &operand, bool json))
{
    bool json = false;
    QStringList operands;
    const int rc = flagAndOperands(ctx, command, "--json", 1, 1, args, &json, &operands);
    return rc == Ok ? print(ctx, operands.first(), json) : rc;
}

bool checkArguments(Context &ctx, const Command &cmd, const QStringList &args, bool *help)
{
    ArgParser::Private d;
    if (!parseArguments(cmd, args, &d)) {
        usageError(ctx, cmd, d.error);
        return false;
    }
    *help = d.help;
    return true;
}

} // namespace kvt::cli
