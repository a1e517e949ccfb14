update ACCOUNTS set BALANCE = BALANCE - ?, CHANGED = 'NOW'
 where ID = ? and BALANCE >= ?
 returning old.BALANCE, new.BALANCE
