@echo off
rem The vornik example of the README, run on the samples in the folder demo
rem beside this file: the stand-in demo\vek.exe answers from
rem demo\vek-catalog.txt, and vornik compares the clients it reports with the
rem list demo\office.lst. The lists are worked on in a copy in demo\work, so
rem that the samples stay as they are and each run gives the same result. The
rem exit code is vornik's.
setlocal
cd /d "%~dp0demo"
rem The stand-in comes first, before any vek on PATH, for this run alone.
set "PATH=%~dp0demo;%~dp0;%PATH%"
set "VEK_CATALOG=%~dp0demo\vek-catalog.txt"
if not exist work mkdir work
copy /y office.lst work\office.lst >nul
cd work
echo ^> vornik OFFICE.SUITE.2024,office.lst,office-missing.lst
vornik OFFICE.SUITE.2024,office.lst,office-missing.lst
set result=%ERRORLEVEL%
echo ^> echo %%ERRORLEVEL%%
echo %result%
echo ^> type office.lst
type office.lst
echo ^> type office-missing.lst
type office-missing.lst
exit /b %result%
