"""aiosmtpd handlers that misbehave in one step each, for the mail tests."""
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
