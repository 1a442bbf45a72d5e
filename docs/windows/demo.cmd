@echo off
rem The README's vornik example, run on the samples beside this file: vek.exe
rem answers from vek-catalog.txt, and vornik compares the clients it reports
rem with the list office.lst. The lists are worked on in a copy in the folder
rem demo, so that the samples stay as they are and each run gives the same
rem result. The exit code is vornik's.
setlocal
cd /d "%~dp0"
rem The vek.exe beside this file comes first, before any other on PATH.
set "PATH=%~dp0;%PATH%"
set "VEK_CATALOG=%~dp0vek-catalog.txt"
if not exist demo mkdir demo
copy /y office.lst demo\office.lst >nul
cd demo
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
