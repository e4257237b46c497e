// SPDX-License-Identifier: GPL-3.0-or-later
#include "Form.h"

#include "Application.h"
#include "automation/Error.h"

#include <QAbstractButton>
#include <QFont>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <functional>
#include <mutex>

namespace toolkit {

namespace {

// Carries one event to its handler. Events other than a button's click are known only by
// their signal's name at run time, so they reach fire() through a meta-method connection.
class EventRelay : public QObject {
    Q_OBJECT

public:
    EventRelay(std::function<void()> handler, QObject *parent)
        : QObject(parent), m_handler(std::move(handler))
    {
    }

public slots:
    void fire() { m_handler(); }

private:
    std::function<void()> m_handler;
};

bool isEventProperty(const QByteArray &name)
{
    return name.size() > 2 && name.startsWith("On") && name.at(2) >= 'A' && name.at(2) <= 'Z';
}

QString describeObject(const QObject *object)
{
    return object->objectName().isEmpty() ? QString::fromLatin1(object->metaObject()->className())
                                          : object->objectName();
}

// Stored window descriptions name the classic desktop faces, whose narrow metrics their
// control sizes were laid out for. Map them to metric-compatible faces where one is
// installed, so captions fit their controls instead of being cut off by a wider default.
void substituteClassicFaces()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const QStringList sansFaces = {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                       QStringLiteral("Nimbus Sans"), QStringLiteral("Arial"),
                                       QStringLiteral("Helvetica")};
        for (const char *face : {"MS Sans Serif", "MS Shell Dlg", "MS Shell Dlg 2", "Tahoma"})
            QFont::insertSubstitutions(QString::fromLatin1(face), sansFaces);
    });
}

} // namespace

Form::Form(QWidget *parent) : QWidget(parent)
{
    substituteClassicFaces();
}

void Form::bindHandlers()
{
    delete m_bindings;
    m_bindings = nullptr;
    const QList<QObject *> children = findChildren<QObject *>();
    m_bindings = new QObject(this);
    for (QObject *child : children) {
        const QList<QByteArray> names = child->dynamicPropertyNames();
        for (const QByteArray &name : names) {
            if (!isEventProperty(name))
                continue;
            const QString handler = child->property(name.constData()).toString();
            // An event with no handler named is left unbound, as an empty entry in the .ui.
            if (!handler.isEmpty())
                bindHandler(child, name, handler);
        }
    }
    alignChildren();
}

void Form::bindHandler(QObject *child, const QByteArray &event, const QString &handler)
{
    const QByteArray signature =
        QMetaObject::normalizedSignature((handler + QLatin1String("(QObject*)")).toUtf8());
    const int methodIndex = metaObject()->indexOfMethod(signature.constData());
    const bool callable =
        methodIndex >= 0 && metaObject()->method(methodIndex).methodType() != QMetaMethod::Signal;
    if (!callable)
        throw automation::Error(QStringLiteral("%1: %2.%3 names %4, which %5 does not have")
                                    .arg(describeForm(), describeObject(child),
                                         QString::fromLatin1(event), handler,
                                         QString::fromLatin1(metaObject()->className())));

    QPointer<QObject> sender(child);
    auto *relay = new EventRelay(
        [this, methodIndex, sender] {
            if (sender)
                invokeHandler(methodIndex, sender.data());
        },
        m_bindings);

    if (auto *button = qobject_cast<QAbstractButton *>(child); button && event == "OnClick") {
        connect(button, &QAbstractButton::clicked, relay, &EventRelay::fire);
        return;
    }

    const int signalIndex = child->metaObject()->indexOfSignal(event + "()");
    if (signalIndex < 0) {
        delete relay;
        throw automation::Error(QStringLiteral("%1: %2.%3 names %4, but %5 has no event %3")
                                    .arg(describeForm(), describeObject(child),
                                         QString::fromLatin1(event), handler,
                                         QString::fromLatin1(child->metaObject()->className())));
    }
    const QMetaMethod fire =
        relay->metaObject()->method(relay->metaObject()->indexOfSlot("fire()"));
    connect(child, child->metaObject()->method(signalIndex), relay, fire);
}

void Form::invokeHandler(int methodIndex, QObject *sender)
{
    // Called through the form's own generated qt_metacall rather than QMetaMethod::invoke,
    // so that an exception from the handler is caught here before it reaches a Qt frame.
    void *args[] = {nullptr, &sender};
    try {
        qt_metacall(QMetaObject::InvokeMetaMethod, methodIndex, args);
    } catch (...) {
        Application::handleException(std::current_exception());
    }
}

void Form::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    alignChildren();
}

// Bottom-aligned children stack upwards from the bottom edge in the order they were created.
void Form::alignChildren()
{
    int bottom = height();
    const QList<QWidget *> widgets = findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    for (QWidget *widget : widgets) {
        if (widget->isWindow() || widget->property("Align").toString() != QLatin1String("alBottom"))
            continue;
        bottom -= widget->height();
        widget->setGeometry(0, bottom, width(), widget->height());
    }
}

QString Form::describeForm() const
{
    return describeObject(this);
}

void Form::showEvent(QShowEvent *event)
{
    // Set before the window system is asked to show the window, which is when Qt applies a
    // size given on the command line, within this limit.
    if (isWindow() && screen())
        setMaximumSize(screen()->availableVirtualSize());
    // Qt places the window as the command line asks after this, and tells its window just
    // before the window system shows it.
    if (isWindow() && windowHandle())
        windowHandle()->installEventFilter(this);
    QWidget::showEvent(event);
}

bool Form::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && watched == windowHandle())
        keepOnScreen();
    return QWidget::eventFilter(watched, event);
}

// Within the free area of the screen the window's middle is on, or of its own screen when that
// middle is on none: no larger, and then moved in, frame and all.
void Form::keepOnScreen()
{
    QWindow *window = windowHandle();
    const QScreen *screen = QGuiApplication::screenAt(window->geometry().center());
    if (!screen)
        screen = window->screen();
    if (!screen)
        return;
    const QRect free = screen->availableGeometry();
    const QMargins frame = window->frameMargins();
    const QSize size = window->size().boundedTo(free.size().shrunkBy(frame));
    if (size != window->size())
        window->resize(size);
    const QSize outer = size.grownBy(frame);
    const QPoint place = window->framePosition();
    const QPoint kept(qBound(free.left(), place.x(), free.right() + 1 - outer.width()),
                      qBound(free.top(), place.y(), free.bottom() + 1 - outer.height()));
    if (kept != place)
        window->setFramePosition(kept);
}

} // namespace toolkit

#include "Form.moc"
