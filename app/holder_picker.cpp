#include "app/holder_picker.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QHash>
#include <QLineEdit>
#include <QStandardItemModel>

#include "holders/holder_storage.h"

namespace {

// Enough to pick from while typing; a longer text narrows it.
constexpr int kOffered = 20;
constexpr int kIdRole = Qt::UserRole + 1;

} // namespace

HolderPicker::HolderPicker(QLineEdit* edit, std::function<HolderStorage&()> storage, QObject* parent)
    : QObject(parent), edit_(edit), storage_(std::move(storage))
{
    model_ = new QStandardItemModel(this);
    completer_ = new QCompleter(model_, this);
    // The register has already matched name, room and phone: every row it gave is offered.
    completer_->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    completer_->setMaxVisibleItems(10);
    edit_->setCompleter(completer_);
    connect(edit_, &QLineEdit::textEdited, this, &HolderPicker::onEdited);
    connect(completer_, qOverload<const QModelIndex&>(&QCompleter::activated), this,
            [this](const QModelIndex& index) { choose(index.data(kIdRole).toLongLong()); });
}

QString HolderPicker::holderText(const Holder& holder)
{
    QStringList parts;
    for (const QString* part : {&holder.name, &holder.building, &holder.unit, &holder.room}) {
        if (!part->isEmpty())
            parts.append(*part);
    }
    return parts.join(QLatin1Char(' '));
}

bool HolderPicker::hasUnchosenText() const
{
    return !edit_->text().trimmed().isEmpty() && !chosenHolder();
}

std::optional<Holder> HolderPicker::chosenHolder() const
{
    // Walking the list puts another holder's text in the box without choosing them.
    if (!chosen_ || edit_->text() != chosenText_)
        return std::nullopt;
    return chosen_;
}

int HolderPicker::offered() const { return model_->rowCount(); }

void HolderPicker::onEdited(const QString& text)
{
    const bool wasChosen = chosen_.has_value();
    chosen_.reset();
    chosenText_.clear();
    if (wasChosen)
        emit chosenChanged();
    const quint64 number = ++*latest_;
    if (text.trimmed().isEmpty()) {
        model_->clear();
        emit offersChanged();
        return;
    }
    const HolderQuery query = parseHolderQuery(text);
    storage_().run<HolderSearch>(
        [query, number, latest = latest_](HolderStore& store) {
            if (number != latest->load()) {
                HolderSearch skipped;
                skipped.superseded = true;
                return skipped;
            }
            return store.search(query, kOffered);
        },
        this,
        [this, number](const HolderSearch& result) {
            if (number != latest_->load() || result.superseded)
                return;
            model_->clear();
            offers_.clear();
            // A name and room given twice is told apart by the holder's number.
            QHash<QString, int> seen;
            for (const HolderEntry& e : result.firstPage)
                ++seen[holderText(e.holder)];
            for (const HolderEntry& e : result.firstPage) {
                QString text = holderText(e.holder);
                if (seen.value(text) > 1)
                    text += QStringLiteral(" (编号%1)").arg(e.holder.id);
                auto* item = new QStandardItem(text);
                item->setData(e.holder.id, kIdRole);
                item->setEditable(false);
                model_->appendRow(item);
                offers_.append(e.holder);
            }
            // The list open for the text before follows the new answer; the
            // box's own focus is the popup's while it is open.
            const bool typing = edit_->hasFocus() || completer_->popup()->isVisible();
            if (model_->rowCount() > 0 && typing)
                completer_->complete();
            else
                completer_->popup()->hide();
            emit offersChanged();
        });
}

void HolderPicker::choose(qint64 id)
{
    for (int row = 0; row < offers_.size(); ++row) {
        if (offers_.at(row).id != id)
            continue;
        chosen_ = offers_.at(row);
        chosenText_ = model_->item(row)->text();
        edit_->setText(chosenText_);
        emit chosenChanged();
        return;
    }
}
