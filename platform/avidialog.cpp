// The codec choice of AVI saving: a small modal dialog listing the codecs that can write,
// with a quality box for those that have one.
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include "platform/avifile.h"

namespace Kxvfw {

namespace {

constexpr int kDefaultQuality = 75;

class TKXAVICodecDialog : public QDialog {
public:
    TKXAVICodecDialog(QWidget* Owner, const std::vector<TAVICodec>& Codecs) : QDialog(Owner), FCodecs(Codecs)
    {
        setObjectName("AVICodecDialog");
        setWindowTitle("Video Compression");
        setModal(true);
        auto* form = new QFormLayout;
        FCodec = new QComboBox(this);
        FCodec->setObjectName("codec");
        for (const TAVICodec& c : FCodecs)
            FCodec->addItem(QString::fromStdString(c.Description));
        FQuality = new QSpinBox(this);
        FQuality->setObjectName("quality");
        FQuality->setRange(1, 100);
        FQuality->setValue(kDefaultQuality);
        form->addRow("Compressor:", FCodec);
        form->addRow("Quality:", FQuality);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        buttons->setObjectName("buttons");
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        auto* box = new QVBoxLayout(this);
        box->addLayout(form);
        box->addWidget(buttons);
        connect(FCodec, &QComboBox::currentIndexChanged, this, [this](int) { Follow(); });
        Follow();
    }

    void Take(TAVICompressOptions& Options) const
    {
        const int i = FCodec->currentIndex();
        if (i < 0 || i >= static_cast<int>(FCodecs.size()))
            return;
        const TAVICodec& c = FCodecs[static_cast<size_t>(i)];
        Options.fccHandler = c.Handler;
        Options.dwQuality = c.HasQuality ? FQuality->value() * 100 : ICQUALITY_DEFAULT;
    }

private:
    void Follow()
    {
        const int i = FCodec->currentIndex();
        FQuality->setEnabled(i >= 0 && i < static_cast<int>(FCodecs.size()) && FCodecs[static_cast<size_t>(i)].HasQuality);
    }

    std::vector<TAVICodec> FCodecs;
    QComboBox* FCodec;
    QSpinBox* FQuality;
};

}  // namespace

bool KXAVIChooseCodec(QWidget* Owner, TAVICompressOptions& Options)
{
    TKXAVICodecDialog dialog(Owner, AVICodecList());
    if (dialog.exec() != QDialog::Accepted)
        return false;
    dialog.Take(Options);
    return Options.fccHandler != 0;
}

}  // namespace Kxvfw
