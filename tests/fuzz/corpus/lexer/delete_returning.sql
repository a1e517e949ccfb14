delete from LOG_ENTRIES e
 where e.STAMP < dateadd(-30 day to current_date) -- older than a month
   and not exists (select 1 from PINNED p where p.ENTRY_ID = e.ID)
 returning e.ID, e.MESSAGE
