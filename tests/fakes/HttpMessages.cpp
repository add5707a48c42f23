/*
 * Parses raw bytes into one HTTP request and builds a complete HTTP/1.1 response. parseHttpRequest
 * returns nothing until the head's blank line and the whole body have arrived. Through consumed it
 * reports how many bytes the request took, so a caller holding a stream buffer can drop them and
 * parse the next request.
 */
#include "fakes/HttpMessages.h"

#include <QJsonDocument>
#include <QList>

namespace kivo::test {

QJsonObject HttpRequest::json() const
{
    // A body that is not valid JSON, or is not an object, gives an empty object rather than an
    // error.
    return QJsonDocument::fromJson(body).object();
}

std::optional<HttpRequest> parseHttpRequest(const QByteArray &bytes, qsizetype *consumed)
{
    // Without the blank line the head is incomplete, and nullopt tells the caller to wait for more
    // bytes.
    const qsizetype headEnd = bytes.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return std::nullopt;
    HttpRequest request;
    const QList<QByteArray> lines = bytes.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    // The query string is cut off, so "/state?x=1" gives the path "/state".
    request.path = requestLine.value(1).split('?').value(0);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // colon > 0 skips lines with no colon or a leading one, including the empty tail left by
        // the final CR. Names are stored lowercased, so header() is looked up with lowercase
        // names.
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    // A length that does not parse as a number reads as 0, so only the head is needed.
    const qsizetype length = request.header("content-length").toLongLong();
    // The head, the 4-byte separator and the body must all be present: with headEnd 50 and length
    // 10 the request needs 64 bytes.
    if (bytes.size() < headEnd + 4 + length)
        return std::nullopt;
    request.body = bytes.mid(headEnd + 4, length);
    if (consumed)
        *consumed = headEnd + 4 + length;
    return request;
}

QByteArray httpResponse(int status, const QByteArray &body, const QByteArray &contentType)
{
    QByteArray reason;
    switch (status) {
    case 200:
        reason = "OK";
        break;
    case 204:
        reason = "No Content";
        break;
    case 400:
        reason = "Bad Request";
        break;
    case 401:
        reason = "Unauthorized";
        break;
    case 404:
        reason = "Not Found";
        break;
    case 500:
        reason = "Internal Server Error";
        break;
    case 503:
        reason = "Service Unavailable";
        break;
    default:
        reason = "Answer";
        break;
    }
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + contentType
           + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace kivo::test
