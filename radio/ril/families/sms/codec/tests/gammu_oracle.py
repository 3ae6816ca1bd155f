"""python3-gammu as the reference codec of the SMS tests.

Reads commands from standard input, one a line, and answers each with one line:
  decode HEX            -> type|smsc|number|text (UTF-8 hex)|udh (hex)|class|coding|reference|status|time
  submit NUMBER CODING CLASS VALIDITY TEXT UDH  (TEXT and UDH as hex, "-" for none)  -> PDU hex
  concat CODING TEXT    -> the parts' PDU hex, separated by ","
Errors answer "error <text>".
"""
import binascii
import sys

import gammu

SMSC = {'Location': 0, 'Number': '+491710760000', 'Validity': 'NA', 'Format': 'Text', 'Name': '',
        'DefaultNumber': ''}
NO_UDH = {'Type': 'NoUDH', 'Text': b'', 'ID8bit': 0, 'ID16bit': 0, 'PartNumber': -1, 'AllParts': 0}


def base():
    return {'Type': 'Submit', 'Folder': 2, 'InboxFolder': 0, 'Memory': '', 'Location': 0, 'Name': '',
            'State': 'UnSent', 'Class': -1, 'MessageReference': 0, 'ReplaceMessage': 0,
            'RejectDuplicates': 0, 'DeliveryStatus': 0, 'ReplyViaSameSMSC': 0, 'SMSC': dict(SMSC),
            'UDH': dict(NO_UDH)}


def summary(sms):
    when = sms.get('DateTime')
    return '|'.join([
        sms['Type'], sms['SMSC']['Number'], sms['Number'],
        binascii.hexlify(sms['Text'] if isinstance(sms['Text'], bytes) else sms['Text'].encode('utf-8')).decode(),
        binascii.hexlify(sms['UDH']['Text']).decode(),
        str(sms['Class']), sms['Coding'], str(sms['MessageReference']), str(sms['DeliveryStatus']),
        when.strftime('%Y-%m-%d %H:%M:%S') if when else '-'])


def answer(words):
    if words[0] == 'decode':
        return summary(gammu.DecodePDU(binascii.unhexlify(words[1])))
    if words[0] == 'submit':
        sms = base()
        sms['Number'], sms['Coding'], sms['Class'] = words[1], words[2], int(words[3])
        sms['SMSC']['Validity'] = words[4]
        text = binascii.unhexlify(words[5]) if words[5] != '-' else b''
        sms['Text'] = text if sms['Coding'] == '8bit' else text.decode('utf-8')
        if words[6] != '-':
            sms['UDH'] = {'Type': 'UserUDH', 'Text': binascii.unhexlify(words[6]), 'ID8bit': -1, 'ID16bit': -1,
                          'PartNumber': -1, 'AllParts': -1}
        return binascii.hexlify(gammu.EncodePDU(sms)).decode().upper()
    if words[0] == 'concat':
        text = binascii.unhexlify(words[2]).decode('utf-8')
        parts = gammu.EncodeSMS({'Class': -1, 'Unicode': words[1] == 'Unicode_No_Compression',
                                 'Entries': [{'ID': 'ConcatenatedTextLong', 'Buffer': text}]})
        out = []
        for part in parts:
            sms = base()
            for key in ('UDH', 'Text', 'Coding', 'Class'):
                sms[key] = part[key]
            sms['Number'] = '+4917612345'
            out.append(binascii.hexlify(gammu.EncodePDU(sms)).decode().upper())
        return ','.join(out)
    return 'error unknown command'


for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    try:
        print(answer(words))
    except Exception as error:  # every failure is one answer line, so the lines stay paired
        print('error ' + str(error).replace('\n', ' '))
    sys.stdout.flush()
