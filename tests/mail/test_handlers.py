"""aiosmtpd handlers for the mail tests: some misbehave in one step each,
one stores each mail byte for byte with notes on how it was received."""
import email
import email.policy
import os
import ssl

from aiosmtpd.handlers import Mailbox


class RejectRecipients(Mailbox):
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        return '550 5.1.1 No such mailbox here'


class RejectQuit(Mailbox):
    async def handle_QUIT(self, server, session, envelope):
        return '554 5.0.0 Not letting you go'


class RejectHello(Mailbox):
    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        return ['550 5.7.1 Who are you']

    async def handle_HELO(self, server, session, envelope, hostname):
        return '550 5.7.1 Who are you'


class Recorder:
    """Writes each mail, exactly as it arrived, into DIR/new/NNNNNN.mail after
    lines that say what the session was: the EHLO name, whether TLS was on,
    and the Subject and the From display name as Python's email package
    decodes them (with the number of defects it found in those headers)."""

    def __init__(self, mail_dir):
        self.new = os.path.join(mail_dir, 'new')
        os.makedirs(self.new, exist_ok=True)
        self.count = 0

    @classmethod
    def from_cli(cls, parser, *args):
        if len(args) != 1:
            parser.error('Recorder takes the mail folder')
        return cls(args[0])

    async def handle_DATA(self, server, session, envelope):
        content = envelope.original_content
        message = email.message_from_bytes(content, policy=email.policy.default)
        sender = message['From']
        display = sender.addresses[0].display_name if sender and sender.addresses else ''
        defects = sum(len(message[name].defects) for name in ('Subject', 'From', 'To')
                      if message[name] is not None)
        notes = [
            'X-Helo: %s' % session.host_name,
            'X-TLS: %s' % ('yes' if session.ssl else 'no'),
            'X-Decoded-Subject: %s' % message['Subject'],
            'X-Decoded-From: %s' % display,
            'X-Header-Defects: %d' % defects,
            'X-MailFrom: %s' % envelope.mail_from,
            'X-RcptTo: %s' % ', '.join(envelope.rcpt_tos),
        ]
        self.count += 1
        path = os.path.join(self.new, '%06d.mail' % self.count)
        with open(path, 'xb') as out:
            out.write(('\r\n'.join(notes) + '\r\n').encode('utf-8', 'surrogateescape'))
            out.write(content)
        return '250 OK'


class BrokenTls(Recorder):
    """Offers STARTTLS, accepts it, and then fails the handshake (it has no
    certificate); takes mail in plain text."""

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        server.tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        responses.insert(len(responses) - 1, '250-STARTTLS')
        return responses
